# Sourced by the command-line tests: the count of cases passed and failed,
# the failure line, the skip of a test that cannot run here, the closing
# summary, and the lines the program prints for every run and every token.

passed=0
failed=0

# Counts a pass of the case named $name.
pass() {
  passed=$((passed + 1))
}

# Counts a failure of the case named $name, with the reason given. A test
# that defines show_failure has it called after the line, to show what the
# run left behind.
fail() {
  echo "FAIL: $name: $*"
  failed=$((failed + 1))
  case_ok=0
  if declare -F show_failure > /dev/null; then
    show_failure
  fi
}

# Writes the text on standard input to expected.txt with the line ends the
# program writes: CRLF on Windows ($kind), LF elsewhere.
read_expected() {
  if [ "$kind" = windows ]; then
    sed 's/$/\r/' > expected.txt
  else
    cat > expected.txt
  fi
}

# Ends a test that cannot run on this machine, with the reason: exit code
# 77, which ctest shows as skipped (the tests' SKIP_RETURN_CODE). Where CI
# is set, every test package is installed, so a test that cannot run there
# fails instead.
skip() {
  case "${CI:-}" in
    "" | false | 0) ;;
    *)
      echo "FAIL: cannot run: $* (CI is set: nothing may skip)"
      exit 1
      ;;
  esac
  echo "SKIP: $*"
  exit 77
}

# Skips the test unless every file named, each installed by a package, is
# there.
require_installed() {
  local file
  for file in "$@"; do
    [ -e "$file" ] || skip "missing: $file"
  done
}

# USBKEY_CASES, when set, names the only cases to run, one name a line (to
# rerun a few while working on them): a test asks `selected` before
# running the case named $name. A name that no case of the run bears is a
# failure, so that a renamed case cannot drop out unseen.
cases_run=""
selected() {
  [ -z "${USBKEY_CASES:-}" ] && return 0
  grep -qxF -- "$name" <<< "$USBKEY_CASES" || return 1
  cases_run+="$name"$'\n'
}

# The last command of a test: the counts, and its exit status.
finish() {
  local wanted
  while IFS= read -r wanted; do
    [ -n "$wanted" ] && ! grep -qxF -- "$wanted" <<< "$cases_run" || continue
    echo "FAIL: $wanted: no case of this run has that name"
    failed=$((failed + 1))
  done <<< "${USBKEY_CASES:-}"
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

# The first lines of a watch run: watch_head MODULE INTERVAL_MS
watch_head() {
  printf 'PKCS#11 library: %s\n\nWaiting for Token insertion... (Ctrl+C to exit, poll interval %s ms)\n\n' "$1" "$2"
}

# The identity lines of a token's block, without the blank line after them:
# token_identity SLOT LABEL VENDOR MODEL SERIAL FIRMWARE (as MAJOR.MINOR).
# An empty label or serial number shows as "(empty)".
token_identity() {
  local slot=$1 label=$2 vendor=$3 model=$4 serial=$5 firmware=$6
  printf '[+] Token Info (Slot ID %s)\n' "$slot"
  printf '  %-16s %s\n' "Token label" "${label:-(empty)}" "Token vendor" "$vendor" "Token model" "$model" \
    "Serial number" "${serial:-(empty)}"
  printf '  %-16s FW %u.%02u\n' "Versions" "${firmware%%.*}" "${firmware#*.}"
}

# The token's verdict line, after its blank line: verdict_line TEXT
verdict_line() {
  printf '\n  %-16s %s\n' "OAEP Algorithm" "$1"
}

# wait_for_end [HUNDREDTHS]: waits (up to 10 s, or HUNDREDTHS of a second;
# far beyond what a stop takes) for the program started in the background
# as $pid to end, and kills it when it does not: the wait would otherwise
# last its interval. rc is its exit code, or "timeout".
wait_for_end() {
  local hundredths
  for ((hundredths = 0; hundredths < ${1:-1000}; ++hundredths)); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.01
  done
  if kill -0 "$pid" 2> /dev/null; then
    kill -KILL "$pid"
    wait "$pid"
    rc=timeout
    return
  fi
  wait "$pid"
  rc=$?
}
