#!/usr/bin/env bash
# The watch on a real PC/SC stack: pcscd with vsmartcard's virtual reader,
# vsmartcard's virtual card, OpenSC's module, in a mount namespace of its
# own with a private /run (as tests/cli/pcsc_stack_test.sh), and a network
# namespace of its own, whose loopback alone the card and the reader meet
# on (no other run's virtual reader takes this one's cards). Each figure is
# measured twice in one run: with the PC/SC wake, and "before", with the
# timer alone. Prints a Markdown table.
#
#   bash bench/arrival_latency.sh [INSERTIONS] [IDLE_SECONDS] [PROGRAM]
#
#   1. arrival latency at the default interval (2000 ms): INSERTIONS
#      (default 20) virtual cards put in one at a time, each at a random
#      moment of the interval; from the card's connection to the virtual
#      reader to the moment the watch saw the token (the token event's
#      "seen"), median and worst; beside the floor, the
#      same moment for a bare loop that asks the module every 10 ms
#      (bench/arrival_floor.c), in a series of its own (two clients of the
#      card would wait on each other's transactions);
#   2. idle cost with a card present at the default interval, over
#      IDLE_SECONDS (default 120): the program's CPU time per hour
#      (/proc/PID/schedstat), and the card exchanges per pass (the APDUs in
#      pcscd's log, pcscd -a); beside it the module's own share: the bare
#      loop's CPU time for one listing with a card present (over 20 s),
#      times the passes of an hour.
#
# The card is tests/cli/virtual_token.py: vsmartcard's ISO 7816 card with a
# PKCS#15 application, which OpenSC, limited by its configuration to its
# default card driver, reads as a token in a few exchanges (with all its
# drivers it tries each on the card, about 13 s of exchanges, and then lists
# a token it does not recognise).
#
# The timer alone: the program finds no libpcsclite.so.1 (an empty file is
# mounted over it in the namespace) and starts with "wake": ["timer"], while
# OpenSC loads a copy of it by the path that its configuration names
# (OPENSC_CONF, for both measures alike). Nothing of the program changes.
#
# PROGRAM defaults to build/release/usbkey-watch, built here.
# Needs root (or user namespaces), ip (iproute2) and Debian's pcscd, vsmartcard-vpcd,
# python3-virtualsmartcard, python3-pycryptodome and opensc-pkcs11.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

insertions=${1:-20}
idle_seconds=${2:-120}
program=${3:-$root/build/release/usbkey-watch}
module=/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so
vicc_package=/usr/lib/python3/site-packages/virtualsmartcard
pcsclite=$(readlink -f /usr/lib/x86_64-linux-gnu/libpcsclite.so.1)

if [ "${ARRIVAL_BENCH_STAGE:-}" != inside ]; then
  for file in /usr/sbin/pcscd /usr/lib/pcsc/drivers/serial/libifdvpcd.so "$vicc_package" "$module" "$pcsclite"; do
    [ -e "$file" ] || { echo "bench: missing $file (Debian: pcscd, vsmartcard-vpcd, python3-virtualsmartcard, opensc-pkcs11, libpcsclite1)" >&2; exit 1; }
  done
  if [ "$#" -lt 3 ]; then
    cmake --preset release > /dev/null
    cmake --build --preset release --target usbkey-watch > /dev/null
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cc -O2 -o "$work/arrival_floor" bench/arrival_floor.c -ldl
  namespace=(unshare -m -n)
  [ "$(id -u)" = 0 ] || namespace=(unshare -r -m -n)
  ARRIVAL_BENCH_STAGE=inside ARRIVAL_BENCH_WORK=$work "${namespace[@]}" bash "$0" "$insertions" "$idle_seconds" \
    "$(realpath "$program")"
  exit
fi

work=$ARRIVAL_BENCH_WORK
cd "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  done
  return 0
}
trap cleanup EXIT
mount -t tmpfs tmpfs /run
mkdir -p /run/pcscd
ip link set lo up

# OpenSC's own copy of the PC/SC library, named in its configuration, and
# its default card driver alone.
mkdir pcsc
cp "$pcsclite" pcsc/libpcsclite.so.1
cat > opensc.conf << EOF
app default {
  enable_default_driver = yes;
  card_drivers = default;
  reader_driver pcsc {
    provider_library = "$work/pcsc/libpcsclite.so.1";
  }
}
EOF
export OPENSC_CONF=$work/opensc.conf
: > empty

mkdir shim && ln -s /usr/lib/python3/dist-packages/Cryptodome shim/Crypto
card=""
# Puts a card in; its connection's moment (ms since 1970) goes to marks.txt.
insert_card() {
  PYTHONPATH="$vicc_package:$work/shim" /usr/bin/python3 "$root/tests/cli/virtual_token.py" >> marks.txt 2> vicc.log &
  card=$!
}
remove_card() {
  kill "$card" 2> /dev/null
  wait "$card" 2> /dev/null || true
  card=""
}

# wait_for COUNT FILE PATTERN: until FILE has COUNT lines matching PATTERN
# (up to 20 s).
wait_for() {
  local tries
  for ((tries = 0; tries < 2000; ++tries)); do
    [ "$(grep -c -- "$3" "$2" 2> /dev/null)" -ge "$1" ] && return 0
    sleep 0.01
  done
  echo "bench: no '$3' number $1 in $2 after 20 s" >&2
  return 1
}

# An arrival in the JSON lines: the token's event. Any other event but the
# removals is named on standard error, and the run fails should the token
# events not match the cards one for one.
arrival='"event":"token"'

pcscd -f -a > pcscd.log 2>&1 &
pids+=("$!")
until [ -S /run/pcscd/pcscd.comm ]; do sleep 0.01; done

cpu_ns() {
  local ns
  read -r ns _ < "/proc/$1/schedstat"
  echo "$ns"
}

# insertions FILE ARRIVED REMOVED: puts INSERTIONS cards in, one at a time,
# each at a random moment of the interval, and takes each out once FILE has
# a line more that matches ARRIVED; then waits for one more that matches
# REMOVED. The cards' moments go to marks.txt.
insertions() {
  local file=$1 arrived=$2 removed=$3 round
  rm -f marks.txt
  for ((round = 1; round <= insertions; ++round)); do
    sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", r % 2000 / 1000 }')"
    insert_card
    wait_for "$round" "$file" "$arrived"
    remove_card
    wait_for "$round" "$file" "$removed"
  done
}

# The floor: the bare loop alone (two clients of the card would wait on
# each other's transactions). Writes floor.arrivals, one latency a line.
measure_floor() {
  rm -f floor.txt
  "$work/arrival_floor" "$module" > floor.txt 2> floor.err &
  local floor=$!
  pids+=("$floor")
  sleep 3  # the module and the stack settled
  insertions floor.txt '^arrived' '^removed'
  paste -d ' ' marks.txt <(awk '$1 == "arrived" { print $2 }' floor.txt) | awk '{ print $2 - $1 }' > floor.arrivals
  # The module's own cost of a listing with a card present, over 20 s of
  # listings every 10 ms once the card's arrival is over.
  insert_card
  wait_for "$((insertions + 1))" floor.txt '^arrived'
  sleep 3
  kill -USR1 "$floor"
  sleep 20
  kill -USR1 "$floor"
  wait_for 2 floor.txt '^listings'
  awk '$1 == "listings" { n[++i] = $2; c[i] = $4 } END { print (c[2] - c[1]) / (n[2] - n[1]) }' floor.txt > floor.idle
  kill "$floor"
  wait "$floor" 2> /dev/null || true
  remove_card
}

# measure MODE (wake or timer): the watch's arrivals, then its idle cost;
# writes MODE.arrivals (one latency a line) and MODE.idle (CPU ns,
# milliseconds, APDUs).
measure() {
  local mode=$1
  if [ "$mode" = timer ]; then
    mount --bind empty "$pcsclite"
  fi
  rm -f out.json
  "$program" --json "$module" > out.json 2> watch.err &
  local watch=$!
  pids+=("$watch")
  wait_for 1 out.json '"event":"start"'
  local wake
  wake=$(grep -o '"wake":\[[^]]*\]' out.json)
  case "$mode:$wake" in
    'wake:"wake":["timer","pcsc"]' | 'timer:"wake":["timer"]') ;;
    *) echo "bench: the $mode run starts with $wake" >&2; exit 1 ;;
  esac
  sleep 3
  insertions out.json "$arrival" '"event":"removed"'
  python3 - marks.txt out.json > "$mode.arrivals" << 'EOF'
import datetime, json, sys
marks = [int(line) for line in open(sys.argv[1])]
seen = []
for line in open(sys.argv[2]):
    event = json.loads(line)
    if event["event"] in ("start", "removed"):
        continue
    if event["event"] != "token":
        print("bench: an event besides the arrivals:", line.strip(), file=sys.stderr)
        continue
    moment = event.get("seen", event["time"])
    when = datetime.datetime.strptime(moment, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    seen.append(round(when.timestamp() * 1000))
if len(seen) != len(marks):
    sys.exit("bench: %d cards, %d token events" % (len(marks), len(seen)))
for mark, tool in zip(marks, seen):
    print(tool - mark)
EOF
  # Idle with a card present: once its arrival and the follow-ups are over.
  insert_card
  wait_for "$((insertions + 1))" out.json "$arrival"
  sleep 3
  local apdus_before cpu_before time_before
  apdus_before=$(grep -c 'APDU:' pcscd.log || true)
  cpu_before=$(cpu_ns "$watch")
  time_before=$(date +%s%N)
  sleep "$idle_seconds"
  local apdus_after cpu_after time_after
  apdus_after=$(grep -c 'APDU:' pcscd.log || true)
  cpu_after=$(cpu_ns "$watch")
  time_after=$(date +%s%N)
  echo "$((cpu_after - cpu_before)) $(((time_after - time_before) / 1000000)) $((apdus_after - apdus_before))" > "$mode.idle"
  kill -INT "$watch"
  wait "$watch" || { echo "bench: the $mode run did not end with exit code 0" >&2; exit 1; }
  remove_card
  if [ "$mode" = timer ]; then
    umount "$pcsclite"
  fi
}

echo "the floor: $insertions insertions" >&2
measure_floor
echo "the watch with the PC/SC wake: $insertions insertions, then $idle_seconds s idle" >&2
measure wake
echo "the watch on the timer alone: the same" >&2
measure timer

python3 - << 'EOF'
import statistics
def latencies(name):
    return sorted(int(line) for line in open(name + ".arrivals"))
def idle(mode):
    cpu_ns, ms, apdus = map(int, open(mode + ".idle").read().split())
    return cpu_ns / 1e9 / (ms / 1000) * 3600, apdus / (ms / 2000), ms / 1000
floor = latencies("floor")
runs = {mode: latencies(mode) for mode in ("wake", "timer")}
costs = {mode: idle(mode) for mode in ("wake", "timer")}
median = statistics.median
print("| Measure (2000 ms interval, OpenSC, vsmartcard) | With the PC/SC wake | Before: the timer alone |")
print("|---|---|---|")
print("| insertions measured (the floor: %d) | %d | %d |" % (len(floor), len(runs["wake"]), len(runs["timer"])))
print("| arrival: the watch (median; worst) | %d ms; %d ms | %d ms; %d ms |" % (
    median(runs["wake"]), runs["wake"][-1], median(runs["timer"]), runs["timer"][-1]))
print("| arrival: the floor, a bare loop every 10 ms (median; worst) | %d ms; %d ms | (the same) |" % (
    median(floor), floor[-1]))
print("| arrival: median of the watch minus median of the floor | %d ms | %d ms |" % (
    median(runs["wake"]) - median(floor), median(runs["timer"]) - median(floor)))
print("| idle with a card present: CPU per hour (over %.0f s) | %.3f s | %.3f s |" % (
    costs["wake"][2], costs["wake"][0], costs["timer"][0]))
print("| idle: card exchanges (APDUs in pcscd's log) per pass | %.2f | %.2f |" % (costs["wake"][1], costs["timer"][1]))
listing_ns = float(open("floor.idle").read())
print("| idle: the module's own share, a bare listing's CPU (%.2f ms) times a pass every 2 s, per hour | %.3f s | (the same) |" % (
    listing_ns / 1e6, listing_ns / 1e9 * 1800))
EOF
echo
echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r); pcscd $(pcscd --version 2>&1 | awk 'NR == 1 { print $NF }'), OpenSC $(dpkg-query -W -f '${Version}' opensc-pkcs11 2> /dev/null)."
