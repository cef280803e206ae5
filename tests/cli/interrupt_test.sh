#!/usr/bin/env bash
# Sends real SIGINTs to the running native program (Ctrl+C cannot be sent to
# a program under Wine from a script). Usage: interrupt_test.sh BUILD_DIR
set -u

build_dir=$(cd "$1" && pwd)
source "$(dirname "$0")/harness.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export FAKE_P11_SCENARIO=scenario.txt FAKE_P11_LOG=calls.log
unset USBKEY_PIN
program="$build_dir/usbkey-watch"
module="$build_dir/fake_p11_required.so"

show_failure() {
  echo "--- output"; cat out.txt; echo "--- calls"; cat calls.log
}

# Waits (up to 10 s) until the module has received the named call.
wait_for_call() {
  for _ in $(seq 1000); do
    grep -q "^$1" calls.log 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}

block() {
  token_identity "$1" "Fake Token" "Fake Vendor" "Fake Model" "SN$1" 1.0
  verdict_line "unknown (mechanism list unavailable)"
  echo
}

start() {
  rm -f calls.log
  "$program" "$@" "$module" > out.txt 2>&1 &
  pid=$!
}

printf 'pass\nslot 1\n' > scenario.txt

# Checks a run with the interval $1 that ended with exit code 0 after one
# pass that found token 1: the output, one listing, C_Finalize once.
check_one_pass_and_shut_down() {
  expected=$(printf 'PKCS#11 library: %s\n\nWaiting for Token insertion... (Ctrl+C to exit, poll interval %s ms)\n\n%s\n\nExited.' "$module" "$1" "$(block 1)")
  if [ "$rc" != 0 ]; then fail "exit code $rc";
  elif [ "$(cat out.txt)" != "$expected" ]; then fail "output differs"; diff <(echo "$expected") out.txt;
  elif [ "$(grep -c '^C_GetSlotList 0 NULL' calls.log)" != 1 ]; then fail "a second pass ran";
  elif [ "$(grep -c '^C_Finalize' calls.log)" != 1 ]; then fail "C_Finalize not called exactly once";
  else pass; fi
}

# A stop signal during the wait between passes ends the wait at once: with
# a minute's interval, the run ends long before the next pass.
for signal_name in INT TERM HUP; do
  name="SIG$signal_name during the wait between passes ends it at once, with the shut-down"
  printf 'pass\nslot 1\n' > scenario.txt
  start -i 60000
  wait_for_call "C_GetTokenInfo 1" || fail "the first pass did not run"
  kill -"$signal_name" "$pid"
  wait_for_end
  check_one_pass_and_shut_down 60000
done

# The reader of a pipe gone while the watch waits ends it (exit code 4),
# with the module finalised, in both output forms.
for form in text json; do
  name="the reader of the output pipe gone during the wait ends the watch ($form)"
  printf 'pass\nslot 1\n' > scenario.txt
  rm -f calls.log output.fifo
  mkfifo output.fifo
  options=(-i 60000)
  [ "$form" = json ] && options+=(--json)
  "$program" "${options[@]}" "$module" > output.fifo 2> err.txt &
  pid=$!
  exec 3< output.fifo
  # Read to the end of what the first pass writes: a write after the reader
  # left would end the program by SIGPIPE, which is not the case here.
  : > first.txt
  while IFS= read -r line <&3; do
    echo "$line" >> first.txt
    case "$form:$line" in
      json:*'"event":"token"'*) break ;;
      text:*'OAEP Algorithm'*) IFS= read -r line <&3; break ;;
    esac
  done
  exec 3<&-
  wait_for_end
  if [ "$rc" != 4 ]; then fail "exit code $rc";
  elif ! grep -q 'Fake Token' first.txt; then fail "the token was not written before the reader left";
  elif [ "$(cat err.txt)" != "[!] Standard output could not be written (its reader is gone); the run was ended." ]; then
    fail "standard error: $(cat err.txt)"
  elif [ "$(grep -c '^C_Finalize' calls.log)" != 1 ]; then fail "C_Finalize not called exactly once";
  else pass; fi
done

# The first signal comes during a pass, which runs on: the second finds
# the program still at work.
name="a SIGTERM after a SIGINT ends the process at once by SIGTERM"
printf 'pass\nslot 1\ntoken 1 info_delay 2000\n' > scenario.txt
start -i 5000
wait_for_call "C_GetTokenInfo 1" || fail "the first pass did not run"
kill -INT "$pid"
sleep 0.2
kill -TERM "$pid"
wait "$pid"
rc=$?
if [ "$rc" != 143 ]; then fail "exit status $rc, expected death by SIGTERM (143)";
elif grep -q '^C_Finalize' calls.log; then fail "C_Finalize was called";
else pass; fi

name="Ctrl+C before the first pass: the waiting line, no pass, the shut-down"
printf 'initialize_delay 1000\npass\nslot 1\n' > scenario.txt
start -i 100
wait_for_call "C_Initialize" || fail "C_Initialize was not called"
kill -INT "$pid"
wait "$pid"
rc=$?
expected=$(printf 'PKCS#11 library: %s\n\nWaiting for Token insertion... (Ctrl+C to exit, poll interval 100 ms)\n\nExited.' "$module")
if [ "$rc" != 0 ]; then fail "exit code $rc";
elif [ "$(cat out.txt)" != "$expected" ]; then fail "output differs"; diff <(echo "$expected") out.txt;
elif grep -q '^C_GetSlotList' calls.log; then fail "a pass ran";
elif [ "$(grep -c '^C_Finalize' calls.log)" != 1 ]; then fail "C_Finalize not called exactly once";
else pass; fi

# What service managers, kill and a closed terminal send stops the watch as
# Ctrl+C does.
for signal_name in INT TERM HUP; do
  name="SIG$signal_name during a module call that waits in select(): the call is not cut short"
  printf 'pass\nslot 1\ntoken 1 info_delay 2000\n' > scenario.txt
  start -i 100
  wait_for_call "C_GetTokenInfo 1" || fail "the first pass did not run"
  sleep 1
  kill -"$signal_name" "$pid"
  wait "$pid"
  rc=$?
  check_one_pass_and_shut_down 100
done

name="a second Ctrl+C before the loop stops ends the process at once"
printf 'pass\nslot 1\ntoken 1 info_delay 2000\n' > scenario.txt
start -i 5000
wait_for_call "C_GetTokenInfo 1" || fail "the first pass did not run"
kill -INT "$pid"
sleep 0.2
kill -INT "$pid"
wait "$pid"
rc=$?
if [ "$rc" != 130 ]; then fail "exit status $rc, expected death by SIGINT (130)";
elif grep -q 'Exited.' out.txt; then fail "the shut-down ran";
elif ! grep -q 'Token Info (Slot ID 1)' out.txt; then fail "lines printed before the kill were lost (not flushed)";
elif grep -q '^C_Finalize' calls.log; then fail "C_Finalize was called";
else pass; fi

finish
