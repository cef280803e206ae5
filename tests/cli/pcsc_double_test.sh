#!/usr/bin/env bash
# The Windows program under Wine, woken by a smart card service of the
# tests' own (tests/pcsc_double/winscard_double.cpp) and, at the end, by
# Wine's own winscard.dll: what wakes the watch, how many passes run, what
# it says, and a Ctrl+C that ends it at once.
#
# The program takes winscard.dll from the system folder alone, so the
# double is put in the Wine prefix's system folder of the program's width
# for the run and the prefix's own put back after; WINEDLLOVERRIDES picks
# the double (native) or Wine's (builtin) for each case.
#
# Usage: pcsc_double_test.sh BUILD_DIR POINTER_BYTES
set -u

build_dir=$(cd "$1" && pwd)
pointer_bytes=$2
script_dir=$(cd "$(dirname "$0")" && pwd)
source "$script_dir/harness.sh"
work=$(mktemp -d)
cd "$work" || exit 1

# The system folder a program of this width loads winscard.dll from: a
# 32-bit one in a prefix of both widths (WoW64) finds syswow64 there.
prefix=${WINEPREFIX:-$HOME/.wine}
system_dir=$prefix/drive_c/windows/system32
if [ "$pointer_bytes" = 4 ] && [ -n "$(ls -A "$prefix/drive_c/windows/syswow64" 2> /dev/null)" ]; then
  system_dir=$prefix/drive_c/windows/syswow64
fi
[ -d "$system_dir" ] || { echo "FAIL: no system folder in the Wine prefix: $system_dir"; exit 1; }
kept_own=0
if [ -e "$system_dir/winscard.dll" ]; then
  cp -p "$system_dir/winscard.dll" "$work/winscard.own.dll" && kept_own=1
fi
put_back() {
  if [ "$kept_own" = 1 ]; then
    cp -p "$work/winscard.own.dll" "$system_dir/winscard.dll"
  else
    rm -f "$system_dir/winscard.dll"
  fi
  rm -rf "$work"
}
trap put_back EXIT
cp "$build_dir/pcsc_double/winscard.dll" "$system_dir/winscard.dll" || exit 1

cp "$build_dir/fake_p11_required.dll" "$work/"
module=fake_p11_required.dll
export FAKE_P11_SCENARIO=scenario.txt FAKE_P11_LOG=calls.log
export PCSC_DOUBLE_SCRIPT=service.txt PCSC_DOUBLE_LOG=service.log
# Whatever load order the caller set stays, winscard's added.
overrides=${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}
unset USBKEY_PIN

# What the run left, once a case, after its first failure line.
show_failure() {
  [ "$shown" = 0 ] || return 0
  shown=1
  echo "--- output"; cat -A out.txt | head -40
  echo "--- standard error"; head -c 2000 err.txt
  echo "--- service"; cat service.log 2> /dev/null
  echo "--- module"; grep -v '^C_GetSlotInfo\|^C_GetTokenInfo' calls.log 2> /dev/null | head -40
}

# run WINSCARD ARGS...: runs the program in the background against the fake
# module, with the winscard.dll WINSCARD names (n, native: the double; b,
# builtin: Wine's), and waits for its end (up to 40 s: long before any
# interval of these cases, and enough for a start under emulation).
run() {
  local winscard=$1
  shift
  rm -f calls.log service.log
  WINEDLLOVERRIDES="${overrides}winscard=$winscard" wine "$build_dir/usbkey-watch.exe" "$@" "$module" \
    > out.txt 2> err.txt < /dev/null &
  pid=$!
  wait_for_end 4000
}

passes() {
  grep -c '^C_GetSlotList 0 NULL' calls.log
}

# count WORDS: the service calls whose line (after the time) begins so.
count() {
  awk -v what="$1" 'substr($0, index($0, " ") + 1, length(what)) == what { n++ } END { print n + 0 }' service.log
}

# The JSON checks of a case (json_events.py): $1 is the Python.
json_checks() {
  printf '%s\n' "$1" > checks.py
  reason=$(python3 "$script_dir/json_events.py" out.txt windows checks.py err.txt 2>&1) || fail "$reason"
}

# What every case ends with: the exit code 0 (a stop), C_Finalize once,
# nothing on standard error.
ended_by_stop() {
  [ "$rc" = 0 ] || fail "exit code $rc"
  [ "$(grep -c '^C_Finalize' calls.log)" = 1 ] || fail "C_Finalize not called exactly once"
  [ -s err.txt ] && fail "standard error: $(head -c 300 err.txt)"
}

block() {
  token_identity "$1" "Fake Token" "Fake Vendor" "Fake Model" "SN$1" 1.0
  verdict_line "unknown (mechanism list unavailable)"
  echo
}

# expect_text SLOT: the whole text output of a watch at a minute's interval
# that found the token in SLOT and was stopped, lines in CR LF.
expect_text() {
  { watch_head "$module" 60000; block "$1"; echo "Exited."; } | sed 's/$/\r/' > expected.txt
  if ! cmp -s expected.txt out.txt; then
    fail "output differs"
    diff -u expected.txt out.txt | cat -A | head -40
  fi
}

begin() {
  name=$1
  case_ok=1
  shown=0
  selected
}

end_case() {
  [ "$case_ok" = 1 ] && pass
}

# Each case is one run at a minute's interval unless it says otherwise:
# whatever runs before the minute is over was woken by the service or by a
# stop. Past its script the double answers the first long wait with a
# Ctrl+C, so every case ends in the wait after its last pass.

if begin "a reader event mid-interval: a pass at once, the readers listed again, three follow-ups"; then
  printf 'change reader 300\n' > service.txt
  printf 'pass\npass\nslot 2\n' > scenario.txt
  run n -j -i 60000
  ended_by_stop
  json_checks '
assert names == ["start", "token", "end"], names
assert events[0]["wake"] == ["timer", "pcsc"], events[0]
assert events[1]["slot"] == 2, events[1]
assert events[2]["reason"] == "interrupt", events[2]'
  [ "$(passes)" = 5 ] || fail "$(passes) passes, expected 5: the first, the woken one, three follow-ups"
  # The first listing, and the one after the reader came, each in two calls.
  [ "$(count list)" = 4 ] || fail "the readers were listed $(count list) times, expected 2 (4 calls)"
  awk '$2 == "wait" { exit !($3 > 50000 && $4 == "change") }' service.log || fail "the first wait was not the interval's"
  [ "$(count cancel)" -ge 1 ] || fail "the last wait was not cancelled"
  end_case
fi

if begin "a card event, a module that lists the token only later: a follow-up finds it (text)"; then
  printf 'change card\n' > service.txt
  printf 'pass\npass\npass\npass\nslot 1\n' > scenario.txt
  run n -i 60000
  ended_by_stop
  expect_text 1
  [ "$(passes)" = 5 ] || fail "$(passes) passes, expected 5"
  # The follow-ups' waits: each the time left to it from the end of a pass.
  awk '$2 == "wait" && $3 < 5000 && ($3 > 1000 || $4 != "idle") { bad = 1 } END { exit bad }' service.log ||
    fail "a follow-up's wait is not a short idle one"
  end_case
fi

if begin "no service: the timer alone, nothing said of PC/SC, no set-up before the retry"; then
  printf 'no_service\n' > service.txt
  printf 'pass\npass\npass\nslot 3\npass interrupt\nslot 3\n' > scenario.txt
  run n -j -i 200
  ended_by_stop
  json_checks '
assert names == ["start", "token", "end"], names
assert events[0]["wake"] == ["timer"], events[0]
assert events[1]["slot"] == 3, events[1]'
  [ "$(passes)" = 4 ] || fail "$(passes) passes, expected 4"
  [ "$(count wait)" = 0 ] || fail "a wait was asked of a service that is not there"
  # Set-ups at least the retry's 5 s apart (the started event is never set).
  awk '$2 == "establish" { if (seen && $1 - last < 4900) bad = 1; seen = 1; last = $1 } END { exit bad }' \
    service.log || fail "set-ups closer than the retry: $(grep establish service.log | tr '\n' ' ')"
  end_case
fi

if begin "the service stopped and back: said both times, its started event noticed before the retry, a pass"; then
  printf 'back_after 400\nstopped\n' > service.txt
  printf 'pass\npass\nslot 4\n' > scenario.txt
  run n -j -i 60000
  ended_by_stop
  json_checks '
assert names == ["start", "pcsc-unavailable", "pcsc-available", "token", "end"], names
assert events[0]["wake"] == ["timer", "pcsc"], events[0]
assert events[1]["code"] == 0x8010001E and events[1]["code_name"] == "SCARD_E_SERVICE_STOPPED", events[1]
assert events[3]["slot"] == 4, events[3]'
  # The set-up that found the service again came with its started event,
  # not with the retry 5 s later.
  awk '$4 == "stopped" { stopped = $1 } $2 == "establish" && $4 == "ok" && stopped != "" { back = $1 }
    END { exit !(back != "" && back - stopped < 4000) }' service.log ||
    fail "the service's return was not noticed before the retry"
  # The first pass, then the three follow-ups of the service's return.
  [ "$(passes)" = 4 ] || fail "$(passes) passes, expected 4"
  end_case
fi

if begin "a wait that returns at once for ever: at most one wait a pass, 50 ms at least between passes"; then
  printf 'at_once\n' > service.txt
  { printf 'pass\n'; printf 'pass\n%.0s' 1 2 3 4 5 6 7 8; printf 'pass interrupt\n'; } > scenario.txt
  run n -j -i 60000
  ended_by_stop
  json_checks '
assert names == ["start", "end"], names'
  [ "$(passes)" = 10 ] || fail "$(passes) passes, expected 10"
  [ "$(count wait)" -le 9 ] || fail "$(count wait) waits for 9 passes after the first"
  awk '$2 == "wait" { if (seen && $1 - last < 45) bad = 1; seen = 1; last = $1 } END { exit bad }' service.log ||
    fail "two waits less than 50 ms apart"
  end_case
fi

if begin "a stop request during the wait cancels it: one pass, the shut-down"; then
  printf 'stop\n' > service.txt
  printf 'pass\nslot 5\n' > scenario.txt
  run n -i 60000
  ended_by_stop
  expect_text 5
  [ "$(passes)" = 1 ] || fail "$(passes) passes, expected 1"
  [ "$(count cancel)" -ge 1 ] || fail "the wait was not cancelled"
  [ "$(count release)" -ge 1 ] || fail "the context was not released"
  end_case
fi

# Wine's own winscard.dll: no service behind it. The watch says so at the
# start and falls back to its timer.
if begin "Wine's own winscard.dll: the timer alone"; then
  printf 'pass\npass\nslot 6\npass interrupt\nslot 6\n' > scenario.txt
  run b -j -i 100
  ended_by_stop
  json_checks '
assert names == ["start", "token", "end"], names
assert events[0]["wake"] == ["timer"], events[0]
assert events[1]["slot"] == 6, events[1]'
  [ -e service.log ] && fail "the double was taken in place of Wine's winscard.dll"
  [ "$(passes)" = 3 ] || fail "$(passes) passes, expected 3"
  end_case
fi

# Wine turns a SIGINT into the console's Ctrl+C event, which the C runtime
# hands to the program's SIGINT handler. Under qemu's user-mode emulation
# (a 32-bit build on a machine that runs no 32-bit program) Wine's SIGINT
# handler itself fails: the process dies in Wine's code, before the
# program sees a thing (with qemu 7.2). The stop that the program raises
# itself is what the cases above use there.
emulated=0
if [ "$pointer_bytes" = 4 ] && [ "$(head -n 1 /proc/sys/fs/binfmt_misc/qemu-i386 2> /dev/null)" = enabled ]; then
  emulated=1
fi
if begin "Wine's own winscard.dll: a Ctrl+C ends the wait at once, with the shut-down"; then
  if [ "$emulated" = 1 ]; then
    echo "SKIP: $name: 32-bit programs run under qemu here, where a SIGINT kills Wine itself"
  else
    printf 'pass\nslot 6\n' > scenario.txt
    rm -f calls.log service.log
    WINEDLLOVERRIDES="${overrides}winscard=b" wine "$build_dir/usbkey-watch.exe" -i 60000 "$module" \
      > out.txt 2> err.txt < /dev/null &
    pid=$!
    for _ in $(seq 4000); do
      grep -q '^C_GetTokenInfo 6' calls.log 2> /dev/null && break
      sleep 0.01
    done
    # The pass's last lines are written after the module's last call.
    sleep 0.5
    kill -INT "$pid"
    started=$SECONDS
    wait_for_end
    ended_by_stop
    [ $((SECONDS - started)) -le 5 ] || fail "the Ctrl+C took $((SECONDS - started)) s"
    expect_text 6
    [ "$(passes)" = 1 ] || fail "$(passes) passes, expected 1"
    end_case
  fi
fi

finish
