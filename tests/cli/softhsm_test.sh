#!/usr/bin/env bash
# Runs the program against SoftHSM2, a real Cryptoki module, with a token
# set up in a folder of the test's own. Usage: softhsm_test.sh PROGRAM
set -u

program=$1
module=/usr/lib/softhsm/libsofthsm2.so
if [ ! -e "$module" ]; then
  echo "SoftHSM2 is not installed ($module)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > "$work/softhsm2.conf"
export SOFTHSM2_CONF="$work/softhsm2.conf"
softhsm2-util --init-token --free --label "Demo Token" --so-pin 5678 --pin 1234 > /dev/null || exit 1

passed=0
failed=0

expect_output() {
  local name=$1 want_rc=$2 rc=$3 expected=$4 got=$5
  if [ "$got" == "$expected" ] && [ "$rc" = "$want_rc" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name (exit code $rc, expected $want_rc)"
    diff -u <(echo "$expected") <(echo "$got")
    failed=$((failed + 1))
  fi
}

out=$("$program" -n "$module" 2>&1)
expect_output "start, initialise, finalise" 0 $? "PKCS#11 library: $module
Exited." "$out"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
