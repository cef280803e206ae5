#!/usr/bin/env bash
# The benchmarks, side by side in one run on this machine, against SoftHSM2
# with a token set up in a temporary folder; prints a Markdown table.
#
#   bash bench/run.sh [WATCH_SECONDS]
#
#   1. once mode without a PIN, start to exit, against `pkcs11-tool -L` on
#      the same module (hyperfine);
#   2. once mode with the PIN: the share of instructions executed in the
#      program's own code (callgrind, self cost of the executable's object);
#   3. watch mode at the default interval (2000 ms), no PIN, for
#      WATCH_SECONDS (default 180): CPU time, in CPU seconds per hour;
#   and the peak resident memory of each (/usr/bin/time -v);
#   4. the tool's own RSA public operation (rsa_public_bench): the CPU time
#      that checking a token against a standard ciphertext costs per key and
#      per variant;
#   5. the token calls of one run with the PIN (pkcs11-spy), and those that
#      the checks against the standard add: CKA_MODULUS and
#      CKA_PUBLIC_EXPONENT read once, and per variant that passed a raw and
#      an OAEP decryption beyond the round trip's.
#
# Environment: BENCH_RUNS and BENCH_WARMUP, hyperfine's runs and warm-up
# runs for each command (default 50 and 10).
set -euo pipefail
cd "$(dirname "$0")/.."

watch_seconds=${1:-180}
runs=${BENCH_RUNS:-50}
warmup=${BENCH_WARMUP:-10}
module=/usr/lib/softhsm/libsofthsm2.so
program=$PWD/build/release/usbkey-watch

# What the benchmarks need, on Debian, installed when missing.
missing=()
command -v softhsm2-util > /dev/null || missing+=(softhsm2)
command -v pkcs11-tool > /dev/null || missing+=(opensc)
command -v hyperfine > /dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v valgrind > /dev/null && command -v callgrind_annotate > /dev/null || missing+=(valgrind)
command -v cmake > /dev/null || missing+=(cmake make)
command -v g++ > /dev/null || missing+=(g++)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" != 0 ]; then
    sudo=sudo
  fi
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

echo "building the release preset" >&2
cmake --preset release > /dev/null
cmake --build --preset release > /dev/null
cmake --build --preset release --target rsa_public_bench > /dev/null

work=$(mktemp -d)
watch_pid=""
cleanup() {
  if [ -n "$watch_pid" ]; then
    kill "$watch_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A SoftHSM2 token of our own, as in the SoftHSM2 notes.
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > "$work/softhsm2.conf"
export SOFTHSM2_CONF=$work/softhsm2.conf
softhsm2-util --init-token --free --label "Bench Token" --so-pin 5678 --pin 1234 > /dev/null
unset USBKEY_PIN

# Peak resident memory in KiB of one run of a command, from GNU time.
peak_rss() {
  /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

# --- 1. Once mode without a PIN, against pkcs11-tool -L ---------------------
echo "once mode without a PIN: hyperfine, $warmup warm-up runs and $runs runs each" >&2
hyperfine -N --warmup "$warmup" --runs "$runs" --style none \
  --export-csv "$work/once.csv" \
  -n usbkey-watch "$program --once $module" \
  -n pkcs11-tool "pkcs11-tool --module $module -L" > /dev/null
# CSV: command,mean,stddev,median,user,system,min,max (seconds).
# The minimum and the CPU time (user + system) suffer less than the mean
# from other work on a shared machine.
read -r tool_mean tool_sd tool_min tool_cpu < <(awk -F, '$1 == "usbkey-watch" { print $2 * 1000, $3 * 1000, $7 * 1000, ($5 + $6) * 1000 }' "$work/once.csv")
read -r p11_mean p11_sd p11_min p11_cpu < <(awk -F, '$1 == "pkcs11-tool" { print $2 * 1000, $3 * 1000, $7 * 1000, ($5 + $6) * 1000 }' "$work/once.csv")
once_ratio=$(awk -v a="$tool_mean" -v b="$p11_mean" 'BEGIN { printf "%.2f", a / b }')
once_rss=$(peak_rss "$program" --once "$module")
p11_rss=$(peak_rss pkcs11-tool --module "$module" -L)

# --- 2. Once mode with the PIN: instructions in the program's own code ------
echo "once mode with the PIN: callgrind" >&2
USBKEY_PIN=1234 valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$program" --once "$module" > "$work/probe.txt" 2> "$work/valgrind.txt"
if ! grep -q 'MATCH - decrypt equals input' "$work/probe.txt"; then
  echo "bench: the probe did not pass under callgrind" >&2
  cat "$work/probe.txt" >&2
  exit 1
fi
# Self cost of every function, each line ending in "[object]": the
# executable's share is the sum over the lines of its own object.
callgrind_annotate --inclusive=no --threshold=100 "$work/callgrind.out" > "$work/annotate.txt"
total_ir=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }' "$work/annotate.txt")
own_ir=$(awk -v object="[$program]" '
  index($0, object) { value = $1; gsub(",", "", value); sum += value }
  END { print sum + 0 }' "$work/annotate.txt")
own_share=$(awk -v a="$own_ir" -v b="$total_ir" 'BEGIN { printf "%.3f", 100 * a / b }')
probe_rss=$(USBKEY_PIN=1234 peak_rss "$program" --once "$module")

# --- 3. Watch mode at the default interval, polling only --------------------
echo "watch mode at the default interval: $watch_seconds s" >&2
/usr/bin/time -v -o "$work/watch_time.txt" "$program" "$module" > "$work/watch.txt" 2>&1 &
time_pid=$!
watch_pid=""
for _ in $(seq 50); do
  watch_pid=$(ps -o pid= --ppid "$time_pid" | tr -d ' ')
  [ -n "$watch_pid" ] && break
  sleep 0.1
done
if [ -z "$watch_pid" ]; then
  echo "bench: the watch run did not start" >&2
  exit 1
fi
# CPU time of the process in nanoseconds: the scheduler's own count from
# /proc/PID/schedstat where the kernel keeps it, else the user and system
# clock ticks of /proc/PID/stat (10 ms each at 100 Hz: too coarse for a
# process that polls every two seconds). The command name in the stat
# line's parentheses may hold blanks, so its fields are counted from there.
cpu_ns() {
  local ns=0
  if [ -r "/proc/$1/schedstat" ]; then
    read -r ns _ < "/proc/$1/schedstat"
  fi
  if [ "$ns" -gt 0 ]; then
    echo "$ns"
  else
    sed 's/.*) //' "/proc/$1/stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f\n", ($12 + $13) * 1e9 / hz }'
  fi
}
# Start-up (loading and initialising SoftHSM2) is measured apart from the
# polling: the first sample comes once the first pass is printed.
sleep 3
start_ns=$(cpu_ns "$watch_pid")
start_time=$(date +%s.%N)
sleep "$watch_seconds"
end_ns=$(cpu_ns "$watch_pid")
end_time=$(date +%s.%N)
kill -INT "$watch_pid"
watch_pid=""
watch_status=0
wait "$time_pid" || watch_status=$?
exit_line=$(awk -F': ' '/Exit status/ { print $2 }' "$work/watch_time.txt")
watch_user=$(awk -F': ' '/User time/ { print $2 }' "$work/watch_time.txt")
watch_sys=$(awk -F': ' '/System time/ { print $2 }' "$work/watch_time.txt")
watch_wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/watch_time.txt")
watch_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/watch_time.txt")
read -r poll_cpu poll_seconds per_hour total_cpu < <(awk -v t0="$start_time" -v t1="$end_time" \
  -v c0="$start_ns" -v c1="$end_ns" -v u="$watch_user" -v s="$watch_sys" '
  BEGIN {
    cpu = (c1 - c0) / 1e9
    seconds = t1 - t0
    printf "%.4f %.1f %.3f %.2f\n", cpu, seconds, cpu / seconds * 3600, u + s
  }')
passes=$(awk -v s="$poll_seconds" 'BEGIN { printf "%d", s / 2 }')
if [ "$watch_status" != 0 ] || [ "$exit_line" != 0 ] || ! grep -q '^Exited\.$' "$work/watch.txt"; then
  echo "bench: the watch run did not end with exit code 0 after SIGINT (status $exit_line)" >&2
  cat "$work/watch.txt" >&2
  exit 1
fi

# --- 5. Token calls of a run with the PIN ----------------------------------
echo "once mode with the PIN: token calls (pkcs11-spy)" >&2
spy=/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so
USBKEY_PIN=1234 PKCS11SPY="$module" PKCS11SPY_OUTPUT="$work/spy.log" "$program" --once "$spy" > /dev/null 2>&1
calls=$(grep -c '^[0-9]*: C_' "$work/spy.log")
decryptions=$(grep -c '^[0-9]*: C_Decrypt$' "$work/spy.log")
passed=$(USBKEY_PIN=1234 "$program" --once --json "$module" |
  grep -o '"status":"supported"' | wc -l)
# Two calls each for n and e (size, then value); per variant that passed,
# two more decryptions (init and call each).
check_calls=$((4 + 4 * passed))

verdict() {  # verdict <met: 1 or 0> <text when missed>
  if [ "$1" = 1 ]; then echo "met"; else echo "missed: $2"; fi
}
once_met=$(awk -v r="$once_ratio" 'BEGIN { print (r <= 1.0) ? 1 : 0 }')
share_met=$(awk -v s="$own_share" 'BEGIN { print (s < 1.0) ? 1 : 0 }')
hour_met=$(awk -v h="$per_hour" 'BEGIN { print (h < 1.0) ? 1 : 0 }')

cat << EOF
| Benchmark | Measure | Result | Aim | Peak RSS |
|---|---|---|---|---|
| Once mode, no PIN, SoftHSM2 | usbkey-watch, start to exit (hyperfine mean ± σ, $runs runs; minimum; CPU) | $(printf '%.1f ± %.1f ms; %.1f ms; %.1f ms' "$tool_mean" "$tool_sd" "$tool_min" "$tool_cpu") | | $once_rss KiB |
| | \`pkcs11-tool -L\` on the same module (the same) | $(printf '%.1f ± %.1f ms; %.1f ms; %.1f ms' "$p11_mean" "$p11_sd" "$p11_min" "$p11_cpu") | | $p11_rss KiB |
| | ratio usbkey-watch / pkcs11-tool (of the means; minimum; CPU) | $once_ratio; $(awk -v a="$tool_min" -v b="$p11_min" -v c="$tool_cpu" -v d="$p11_cpu" 'BEGIN { printf "%.2f; %.2f", a / b, c / d }') | ≤ 1.00: $(verdict "$once_met" "by $(awk -v r="$once_ratio" 'BEGIN { printf "%.0f %%", (r - 1) * 100 }')") | |
| Once mode with the PIN (probe, RSA-2048 key generation), SoftHSM2 | instructions in total (callgrind Ir) | $total_ir | | $probe_rss KiB |
| | instructions in usbkey-watch's own code (self Ir of the executable) | $own_ir | | |
| | share | $own_share % | < 1 %: $(verdict "$share_met" "by $(awk -v s="$own_share" 'BEGIN { printf "%.3f points", s - 1 }')") | |
| Watch mode, 2000 ms interval, no PIN, SoftHSM2 | CPU while polling (user + system, $(printf '%.0f' "$poll_seconds") s, about $passes passes) | $poll_cpu s | | $watch_rss KiB |
| | CPU per hour while polling | $per_hour s/h | < 1 s/h: $(verdict "$hour_met" "by $(awk -v h="$per_hour" 'BEGIN { printf "%.2f s/h", h - 1 }')") | |
| | whole run with start-up (user + system, wall $watch_wall), SIGINT → exit code | $total_cpu s, exit $exit_line | exit 0: met | |

$("$PWD/build/release/rsa_public_bench" 2000 2> /dev/null)

| Token calls, once mode with the PIN, SoftHSM2 | calls in the run | C_Decrypt calls | calls the checks against the standard add |
|---|---|---|---|
| pkcs11-spy | $calls | $decryptions | $check_calls ($passed variant(s) passed) |

Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory, Linux $(uname -r); $(. /etc/os-release && echo "$PRETTY_NAME"); $(hyperfine --version), $(valgrind --version), SoftHSM2 $(softhsm2-util --version).
EOF
