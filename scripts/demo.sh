#!/usr/bin/env bash
# The tool's main job against a real module: installs SoftHSM2 (Debian),
# sets up a token in demo/ beside the sources, builds the program and runs it
# against SoftHSM2. With no arguments it makes one pass with the demo token's
# user PIN; any arguments go to the program instead (for instance
# "--interval 1000" to keep watching until Ctrl+C).
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [ "$(id -u)" != 0 ]; then
  sudo=sudo
fi
if ! command -v softhsm2-util > /dev/null || ! command -v cmake > /dev/null || ! command -v g++ > /dev/null; then
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends softhsm2 cmake make g++
fi

module=/usr/lib/softhsm/libsofthsm2.so
demo_dir="$PWD/demo"
export SOFTHSM2_CONF="$demo_dir/softhsm2.conf"
if [ ! -e "$SOFTHSM2_CONF" ]; then
  mkdir -p "$demo_dir/tokens"
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$demo_dir" > "$SOFTHSM2_CONF"
  softhsm2-util --init-token --free --label "Demo Token" --so-pin 5678 --pin 1234 > /dev/null
fi

cmake --preset release > /dev/null
cmake --build --preset release > /dev/null

# The demo token's user PIN, through the environment rather than the
# command line, where other users could read it.
export USBKEY_PIN=1234
if [ "$#" -eq 0 ]; then
  set -- --once
fi
exec build/release/usbkey-watch "$@" "$module"
