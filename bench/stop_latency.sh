#!/usr/bin/env bash
# Stop latency of the idle watch: the program at a minute's interval against
# the build's fake module, one pass done, then SIGINT; the time from the
# signal to the process's end, over RUNS runs (default 10), median and worst.
# Usage: stop_latency.sh BUILD_DIR [PROGRAM] [RUNS]
#   PROGRAM defaults to BUILD_DIR/usbkey-watch; give another build's program
#   to compare (the fake module stays BUILD_DIR's).
set -u

build_dir=$(cd "$1" && pwd)
program=${2:-$build_dir/usbkey-watch}
runs=${3:-10}
module=$build_dir/fake_p11_required.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export FAKE_P11_SCENARIO=scenario.txt FAKE_P11_LOG=calls.log
printf 'pass\nslot 1\n' > scenario.txt

times=()
for _ in $(seq "$runs"); do
  rm -f calls.log
  "$program" -i 60000 "$module" > out.txt 2>&1 &
  pid=$!
  until grep -q '^C_GetTokenInfo 1' calls.log 2> /dev/null; do sleep 0.01; done
  sleep 0.2  # the pass over, the watch idle
  sent=$(date +%s%N)
  kill -INT "$pid"
  wait "$pid"
  times+=($((($(date +%s%N) - sent) / 1000000)))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "stop latency at -i 60000, idle, $runs runs: median ${sorted[$((runs / 2))]} ms, worst ${sorted[$((runs - 1))]} ms"
