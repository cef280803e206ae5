#!/usr/bin/env bash
# What an idle watch pass costs, with four tokens present, against SoftHSM2
# with its tokens in a temporary folder; prints a Markdown table.
#
#   bash bench/idle_pass.sh [WATCH_SECONDS] [OTHER_PROGRAM]
#
#   1. the module calls of each pass after the first (nothing changes), by
#      name, as OpenSC's pkcs11-spy records them, 20 passes at 100 ms;
#   2. CPU time while polling at the default interval (2000 ms) for
#      WATCH_SECONDS (default 120), in CPU seconds per hour
#      (/proc/PID/schedstat, in nanoseconds).
# OTHER_PROGRAM, when given, is measured beside build/release/usbkey-watch
# in the same run (for instance the program built from an earlier commit).
set -euo pipefail
cd "$(dirname "$0")/.."

watch_seconds=${1:-120}
other=${2:-}
module=/usr/lib/softhsm/libsofthsm2.so
spy=/usr/lib/x86_64-linux-gnu/pkcs11-spy.so
for file in "$module" "$spy" /usr/bin/softhsm2-util; do
  [ -e "$file" ] || { echo "bench: missing $file (Debian: softhsm2, opensc)" >&2; exit 1; }
done
cmake --preset release > /dev/null
cmake --build --preset release --target usbkey-watch > /dev/null
programs=("$PWD/build/release/usbkey-watch")
[ -n "$other" ] && programs+=("$other")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > "$work/softhsm2.conf"
export SOFTHSM2_CONF=$work/softhsm2.conf
for n in 1 2 3 4; do
  softhsm2-util --init-token --free --label "Bench Token $n" --so-pin 5678 --pin 1234 > /dev/null
done
unset USBKEY_PIN

# The calls of the idle passes, per pass: "count name" lines.
idle_calls() {
  local log=$work/spy.$1
  PKCS11SPY=$module PKCS11SPY_OUTPUT=$log "$2" -i 100 "$spy" > /dev/null 2>&1 &
  local pid=$!
  sleep 2.2
  kill -INT "$pid"
  wait "$pid" || true
  # A pass begins with the C_GetSlotList that asks for the count; the
  # first pass (the arrivals) and the last (cut by the interrupt) are left
  # out.
  awk '/^[0-9]+: C_/ { name = $2 }
       /^Count is/ && name == "C_GetSlotList" { pass++ }
       /^Returned:/ { calls[pass, name]++; names[name] = 1; last = pass }
       END { for (n in names) { total = 0; for (p = 2; p < last; p++) total += calls[p, n]
               if (total > 0) printf "%.1f %s\n", total / (last - 2), n } }' \
    "$log" | sort -k2
}

cpu_ns() {
  local ns
  read -r ns _ < "/proc/$1/schedstat"
  echo "$ns"
}

for index in "${!programs[@]}"; do
  idle_calls "$index" "${programs[$index]}" > "$work/calls.$index"
done

start=()
for index in "${!programs[@]}"; do
  "${programs[$index]}" "$module" > /dev/null 2>&1 &
  pids[index]=$!
done
sleep 3  # past the first pass
for index in "${!programs[@]}"; do start[index]=$(cpu_ns "${pids[$index]}"); done
sleep "$watch_seconds"
echo "| program | module calls per idle pass (4 tokens, SoftHSM2) | CPU per hour at 2000 ms |"
echo "|---|---|---|"
for index in "${!programs[@]}"; do
  end=$(cpu_ns "${pids[$index]}")
  per_hour=$(awk -v a="${start[$index]}" -v b="$end" -v s="$watch_seconds" 'BEGIN { printf "%.3f s", (b - a) / 1e9 * 3600 / s }')
  calls=$(awk '{ total += $1; list = list (list ? ", " : "") $1 " " $2 } END { printf "%s: %s", total, list }' "$work/calls.$index")
  echo "| ${programs[$index]} | $calls | $per_hour |"
  kill -INT "${pids[$index]}"
done
