#!/usr/bin/env bash
# The reads of the check that looks at a module file before the loader is
# handed it (its headers, on Linux, where a cut file would kill the process
# in dlopen), and the time of a once-mode run, against SoftHSM2 with a
# token set up in a temporary folder. Run by hand, for two builds side by
# side (an earlier commit's, built in a folder of its own, and this one's):
#
#   bash bench/module_reads.sh PROGRAM...
#
# For each program: the pread64 and read calls of one `-n` run (strace -c;
# the module's own reads, of its configuration and token files, are among
# the read calls and the same for every program), and the time of the run
# (BENCH_RUNS runs after BENCH_WARMUP, default 30 and 5: the mean and the
# standard deviation of the wall time, start to exit). Needs strace (the
# Debian package of that name).
set -euo pipefail

module=/usr/lib/softhsm/libsofthsm2.so
runs=${BENCH_RUNS:-30}
warmup=${BENCH_WARMUP:-5}
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }
for tool in strace softhsm2-util python3; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > "$work/softhsm2.conf"
export SOFTHSM2_CONF="$work/softhsm2.conf"
softhsm2-util --init-token --free --label "Bench Token" --so-pin 5678 --pin 1234 > /dev/null

echo "| program | pread64 calls | read calls | \`-n\` run, mean ± σ |"
echo "|---|---|---|---|"
for program in "$@"; do
  calls=$(strace -f -c -e trace=pread64,read -o "$work/strace.txt" "$program" -n "$module" > /dev/null 2>&1;
          cat "$work/strace.txt")
  pread=$(awk '$NF == "pread64" { print $4 }' <<< "$calls")
  reads=$(awk '$NF == "read" { print $4 }' <<< "$calls")
  time=$(python3 - "$program" "$module" "$warmup" "$runs" <<'END'
import statistics, subprocess, sys, time
program, module, warmup, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
times = []
for index in range(warmup + runs):
    start = time.perf_counter()
    subprocess.run([program, "-n", module], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    if index >= warmup:
        times.append((time.perf_counter() - start) * 1000)
print("%.2f ms ± %.2f ms" % (statistics.mean(times), statistics.stdev(times)))
END
)
  echo "| $program | ${pread:-0} | ${reads:-0} | $time |"
done
