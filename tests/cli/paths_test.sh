#!/usr/bin/env bash
# Module paths as people have them: the fake module in a folder named with
# Latin-1, CJK and emoji characters, given by its absolute, relative and
# bare-name path; a path longer than Windows' classic limit (MAX_PATH); paths
# longer than the system takes; and on Windows the system's message in
# another language, with the module's path in it. The text compared byte
# for byte and the exit code checked, as in cli_test.sh; the JSON read as
# strict UTF-8. Usage: paths_test.sh BUILD_DIR native|windows
#
# The German case needs the de_DE.UTF-8 locale, which Wine takes its
# language from: it is built once into BUILD_DIR/locale with localedef
# (no machine-wide setting is changed) and skipped where that fails.
set -u

build_dir=$(cd "$1" && pwd)
script_dir=$(cd "$(dirname "$0")" && pwd)
kind=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$script_dir/harness.sh"
cd "$work" || exit 1

if [ "$kind" = windows ]; then
  run=(wine "$build_dir/usbkey-watch.exe")
  mod=dll
  # Wine shows the Unix root as drive Z:.
  windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
  separator='\'
else
  run=(${USBKEY_TEST_WRAPPER:-} "$build_dir/usbkey-watch")
  mod=so
  windows_path() { echo "$1"; }
  separator=/
fi
export FAKE_P11_SCENARIO=scenario.txt
: > scenario.txt

folder="Ünïcødé Ordner 日本 😀"
file="soft hsm ü.$mod"
mkdir "$folder"
cp "$build_dir/fake_p11.$mod" "$folder/$file"
cp scenario.txt "$folder/"

# The lines of a once-mode run that loaded the module and found no token.
loaded() {
  printf 'PKCS#11 library: %s\n\nWaiting for Token insertion... (Ctrl+C to exit, poll interval 2000 ms)\n\n' "$1"
  printf 'No Token detected.\nExited.\n'
}

# check NAME EXIT_CODE [ARGS...] < expected output
check() {
  name=$1
  case_ok=1
  selected || return 0
  local want_rc=$2
  shift 2
  read_expected
  "${run[@]}" "$@" > out.txt 2> err.txt < /dev/null
  local rc=$?
  if ! cmp -s expected.txt out.txt; then
    fail "output differs"
    diff -u expected.txt out.txt | cut -c1-300 | head -40
  fi
  [ "$rc" = "$want_rc" ] || fail "exit code $rc, expected $want_rc"
  [ -s err.txt ] && fail "standard error is not empty: $(head -c 300 err.txt)"
  [ "$case_ok" = 1 ] && pass
}

# check_json NAME EXIT_CODE [ARGS...] < Python checks over `events`
check_json() {
  name=$1
  case_ok=1
  selected || return 0
  local want_rc=$2
  shift 2
  cat > checks.py
  "${run[@]}" "$@" > out.txt 2> err.txt < /dev/null
  local rc=$?
  local reason
  reason=$(python3 "$script_dir/json_events.py" out.txt "$kind" checks.py err.txt "${cut_allowed:-0}" 2>&1) ||
    fail "$reason"
  [ "$rc" = "$want_rc" ] || fail "exit code $rc, expected $want_rc"
  [ "$case_ok" = 1 ] && pass
}

# --- Characters beyond ASCII --------------------------------------------------

absolute=$(windows_path "$work/$folder/$file")
relative=".$separator$folder$separator$file"
for path in "$absolute" "$relative"; do
  check "a folder named in Latin-1, CJK and emoji: $path" 0 -n "$path" <<< "$(loaded "$path")"
  check_json "a folder named in Latin-1, CJK and emoji, in JSON: $path" 0 -j -n "$path" <<END
assert names == ["start", "end"], names
assert events[0]["module"] == r"""$path""", events[0]
END
done

# A bare name: Windows looks in the current folder and along PATH; Linux
# along LD_LIBRARY_PATH.
if [ "$kind" = windows ]; then
  cd "$folder" || exit 1
  check "a bare name, from the current folder" 0 -n "$file" <<< "$(loaded "$file")"
  cd "$work" || exit 1
  WINEPATH=$(windows_path "$work/$folder") check "a bare name, along PATH" 0 -n "$file" <<< "$(loaded "$file")"
else
  LD_LIBRARY_PATH="$work/$folder" check "a bare name, along LD_LIBRARY_PATH" 0 -n "$file" <<< "$(loaded "$file")"
fi

# --- Long paths ---------------------------------------------------------------

# Folders of 50 characters down to a path of 300: past MAX_PATH (260) on
# Windows, where the program hands the system the "\\?\" form.
deep="$work"
while [ ${#deep} -lt 240 ]; do deep+="/$(printf 'o%.0s' $(seq 49))"; done
mkdir -p "$deep"
long="$deep/$(printf 'l%.0s' $(seq $((300 - ${#deep} - 5)))).$mod"
cp "$build_dir/fake_p11.$mod" "$long"
long=$(windows_path "$long")
check "a path of ${#long} characters loads" 0 -n "$long" <<< "$(loaded "$long")"
check_json "a path of ${#long} characters loads, in JSON" 0 -j -n "$long" <<END
assert names == ["start", "end"] and events[0]["module"] == r"""$long""", events
END

# A name of 256 bytes, and on Linux a path of 40,000 bytes, over the 4,096
# it takes. (A Windows command line holds 32,767 characters in all: no
# longer path reaches the program there; the diagnosis tests give the
# program's own functions one of 40,000.) The loader's line holds the path,
# cut in a reason of 4 KB: the diagnosis's lines after it are compared.
too_long_lines() {
  printf '  The path is longer than the system takes, or a folder or file name in it is.\n'
  printf '  Move the module to a folder with a shorter path, or give a shorter path to it.\n'
}
component="./$(printf 'n%.0s' $(seq 253)).$mod"
whole="."
while [ ${#whole} -lt 40000 ]; do whole+="/$(printf 'w%.0s' $(seq 200))"; done
whole+="/m.$mod"
too_long_paths=("$component")
[ "$kind" = native ] && too_long_paths+=("$whole")
for path in "${too_long_paths[@]}"; do
  name="a path of ${#path} bytes is too long"
  case_ok=1
  if selected; then
    "${run[@]}" -n "$path" > out.txt 2> err.txt < /dev/null
    rc=$?
    [ "$rc" = 1 ] || fail "exit code $rc, expected 1"
    [ -s err.txt ] && fail "standard error is not empty: $(head -c 300 err.txt)"
    if [ "$kind" = windows ]; then
      grep -q "^\[!\] Failed to load PKCS#11 library: .* (LoadLibrary error code 206)"$'\r'"\$" out.txt ||
        fail "no load-failure line with code 206"
      tail -n 2 out.txt | tr -d '\r' > tail.txt
    else
      tail -n 2 out.txt > tail.txt
    fi
    cmp -s tail.txt <(too_long_lines) || fail "the lines differ: $(cut -c1-200 tail.txt)"
    [ "$case_ok" = 1 ] && pass
  fi
  cut_allowed=1 check_json "a path of ${#path} bytes is too long, in JSON" 1 -j -n "$path" <<END
error = events[1]
assert error["kind"] == "load-failed" and error["diagnosis"] == {"kind": "path-too-long"}, error
assert list(error)[2:4] == ["kind", "diagnosis"], list(error)
if "$kind" == "windows":
    assert error["code"] == 206, error
END
done

# --- The system's message in the user's language --------------------------------

# A text file named as a module: Windows answers 193, whose message holds
# the module's name ("%1").
printf 'not a library\n' > "$folder/données.dll"
if [ "$kind" = windows ]; then
  bad="$folder\\données.dll"
  check_json "the system's message names the module" 1 -j -n "$bad" <<END
assert events[1]["reason"] == "Bad EXE format for " + r"""$bad""" + ".", events[1]
END
  if [ ! -e "$build_dir/locale/de_DE.UTF-8" ]; then
    mkdir -p "$build_dir/locale"
    localedef -i de_DE -f UTF-8 "$build_dir/locale/de_DE.UTF-8" > /dev/null 2>&1 || rm -rf "$build_dir/locale/de_DE.UTF-8"
  fi
  if [ -e "$build_dir/locale/de_DE.UTF-8" ]; then
    LOCPATH="$build_dir/locale" LANG=de_DE.UTF-8 check_json "the system's message in German, in UTF-8" 1 -j -n "$bad" <<END
assert events[1]["reason"] == "Fehlerhaftes EXE-Format für " + r"""$bad""" + ".", events[1]
END
  else
    echo "SKIP: the German message: no de_DE.UTF-8 locale could be built"
  fi
fi

finish
