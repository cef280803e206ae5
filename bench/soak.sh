#!/usr/bin/env bash
# Soak run: the watch loop against the fake module at a 1 ms interval, with
# tokens arriving and leaving and a probe (PIN 1234) for each arrival, for
# PASSES passes (default 10000). The resident memory of the process is read
# from /proc/PID/status at every pass; the run fails when the memory at the
# end is above the memory after the first hundred passes by more than the
# allowed noise.
#
#   bash bench/soak.sh [PASSES]
#
# Environment: SOAK_PRESET, the preset whose fake_p11.so is used (default
# linux); SOAK_NOISE_KB, the growth accepted as page-granularity noise
# (default 12 KiB, three pages); SOAK_BUILD=0 skips the builds.
set -euo pipefail
cd "$(dirname "$0")/.."

passes=${1:-10000}
preset=${SOAK_PRESET:-linux}
noise_kb=${SOAK_NOISE_KB:-12}
if [ "$passes" -lt 200 ]; then
  echo "soak: at least 200 passes" >&2
  exit 2
fi

if [ "${SOAK_BUILD:-1}" != 0 ]; then
  cmake --preset release > /dev/null
  cmake --build --preset release > /dev/null
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" --target fake_p11 > /dev/null
fi
program=build/release/usbkey-watch
module=$PWD/build/$preset/fake_p11.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The slot patterns, in a cycle. Each pattern holds a marker slot of its own
# (100 + its place in the cycle), so every pass prints exactly one arrival
# block for a marker slot: counting those blocks counts the passes. The
# other slots come and go between patterns, some with the high bit set.
patterns=(
  "100 1 2"
  "101 1 2 3"
  "102 2"
  "103"
  "104 3 4"
  "105 1 4 2147483648"
  "106 2147483648 7"
)
scenario=$work/soak.scenario
{
  echo "# soak: $passes passes, ${#patterns[@]} patterns in a cycle"
  # The fake keeps no record of calls, so that its memory stays flat too.
  echo "no_history"
  for ((pass = 0; pass < passes; pass++)); do
    if ((pass == passes - 1)); then
      echo "pass interrupt"
    else
      echo "pass"
    fi
    for slot in ${patterns[pass % ${#patterns[@]}]}; do
      echo "slot $slot"
    done
  done
} > "$scenario"

# The program's own heap, apart from the module's (see tool_heap.c).
cc -O2 -shared -fPIC -o "$work/tool_heap.so" bench/tool_heap.c
heap=$work/heap

fifo=$work/out
mkfifo "$fifo"
samples=$work/samples

# The program's SIGINT handler replaces the disposition that a background
# job of a non-interactive shell inherits, so the scripted interrupt ends it.
FAKE_P11_SCENARIO=$scenario TOOL_HEAP_OUT=$heap LD_PRELOAD=$work/tool_heap.so \
  "$program" -i 1 -p 1234 "$module" > "$fifo" &
pid=$!

# One sample per pass, taken when the pass's marker block appears: the pass
# number, VmRSS in KiB, and the program's live heap bytes, peak heap bytes
# and live blocks ("-" once the process is gone). The program flushes each
# line, so the reader follows it within a line or two.
awk -v pid="$pid" -v samples="$samples" -v heap="$heap" '
  /^\[\+\] Token Info \(Slot ID 10[0-9]\)$/ {
    pass++
    rss = "-"
    status = "/proc/" pid "/status"
    while ((getline line < status) > 0) {
      if (line ~ /^VmRSS:/) {
        split(line, field, /[ \t]+/)
        rss = field[2]
      }
    }
    close(status)
    counts = "- - -"
    if (rss != "" && (getline line < heap) > 0) {
      split(line, field, / +/)
      counts = field[1] " " field[2] " " field[3]
    }
    close(heap)
    print pass, rss, counts > samples
  }
  /^Exited\.$/ { exited = 1 }
  END { if (!exited) print "soak: no \"Exited.\" line" > "/dev/stderr" }
' < "$fifo"

status=0
wait "$pid" || status=$?
# What the program still held when it exited: the mapped file outlives it.
read -r exit_live exit_peak exit_blocks exit_untracked < "$heap"

awk -v want="$passes" -v status="$status" -v noise="$noise_kb" -v rss_check="${SOAK_RSS_CHECK:-1}" \
    -v exit_live="$exit_live" -v exit_peak="$exit_peak" -v exit_blocks="$exit_blocks" \
    -v exit_untracked="$exit_untracked" '
  { done = $1 }
  $2 == "-" { next }
  { n++; pass[n] = $1; rss[n] = $2; peak[n] = $4
    if ($2 > max) { max = $2; max_pass = $1 } }
  $1 >= 100 && !first_pass { first_pass = $1; first = $2; first_peak = $4 }
  # The last pass is the one that raises SIGINT: the sample before it is
  # the last one taken with the loop still running.
  $1 < want { final_pass = $1; final = $2; final_peak = $4 }
  END {
    printf "| measure | pass | VmRSS (KiB) | program heap peak so far (bytes) |\n"
    printf "|---|---:|---:|---:|\n"
    printf "| after the first hundred passes | %d | %d | %d |\n", first_pass, first, first_peak
    for (i = 1; i <= n; i++) {
      if (pass[i] % 2000 == 0 && pass[i] < want) {
        printf "| during the run | %d | %d | %d |\n", pass[i], rss[i], peak[i]
      }
    }
    printf "| at the end (before the last pass) | %d | %d | %d |\n", final_pass, final, final_peak
    printf "| maximum | %d | %d | %d |\n", max_pass, max, exit_peak
    printf "| held at exit | | | %d in %d blocks |\n", exit_live, exit_blocks
    printf "\npasses: %d of %d, exit code %d\n", done, want, status
    printf "VmRSS growth: %+d KiB (allowed: %d KiB of page-granularity noise)\n", final - first, noise
    printf "program heap: peak %+d bytes after the first hundred passes, %d bytes held at exit (allowed: 0 and 0)\n", \
      exit_peak - first_peak, exit_live
    bad = 0
    if (done != want) { print "soak: the run did not make every pass"; bad = 1 }
    if (status != 0) { print "soak: the program did not exit with 0"; bad = 1 }
    if (exit_peak > first_peak || exit_live != 0 || exit_blocks != 0) { print "soak: the program heap grew"; bad = 1 }
    if (exit_untracked != 0) { print "soak: the heap counter lost track of some blocks"; bad = 1 }
    if (final - first > noise) {
      print "soak: resident memory grew"
      if (rss_check != 0) { bad = 1 }
    }
    exit bad
  }
' "$samples"
