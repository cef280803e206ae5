#!/usr/bin/env bash
# Installs, with Debian's apt-get, everything the build and the tests need:
# the compilers (native, clang for the fuzzers, MinGW for Windows), Wine to
# run the Windows builds, qemu's user-mode emulator to run the 32-bit one
# where the machine runs no 32-bit program, GoogleTest's sources, OpenSSL for the crypto
# comparisons, SoftHSM2 as a real module, OpenSC's pkcs11 tools, modules
# that offer only their function list (p11-kit's proxy and trust module,
# NSS's softoken), p11-kit's headers and GnuTLS's p11tool to read our token
# URIs, jq for the JSON tests, nlohmann-json3-dev to read the Wycheproof
# vectors, perl and Debian's archive keyring for building SoftHSM2 for
# Windows from Debian's source packages, and pcscd with vsmartcard's virtual
# reader and card (vsmartcard-vpcd, python3-virtualsmartcard, and
# python3-pycryptodome, which the card imports but does not depend on) for
# the test of the watch woken by PC/SC on a real stack, with iproute2 to
# bring up that test's private loopback.
set -euo pipefail

sudo=""
if [ "$(id -u)" != 0 ]; then
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
# Another apt-get on the machine (an unattended upgrade, a second run) holds
# apt's locks for a while: apt-get refuses at once then, so its call is
# tried again while the lock is what it refused on, for up to ten minutes.
# Any other failure fails at once.
apt_get() {
  local tries=0 output status
  while :; do
    status=0
    output=$($sudo apt-get -o DPkg::Lock::Timeout=60 "$@" 2>&1) || status=$?
    printf '%s\n' "$output"
    if [ "$status" = 0 ]; then
      return 0
    fi
    if ! grep -q -e 'Could not get lock' -e 'Unable to lock' <<< "$output" || [ "$tries" -ge 60 ]; then
      return "$status"
    fi
    tries=$((tries + 1))
    echo "[-] apt-get: another package manager holds its lock; trying again in 10 s ($tries of 60)"
    sleep 10
  done
}

apt_get update -q
apt_get install -y -q --no-install-recommends \
  cmake make g++ clang libclang-rt-dev googletest libssl-dev \
  mingw-w64 wine wine64 wine32:i386 qemu-user-static \
  softhsm2 opensc p11-kit-modules libp11-kit-dev gnutls-bin libnss3 valgrind openssl python3 jq \
  nlohmann-json3-dev ca-certificates \
  perl debian-archive-keyring \
  pcscd vsmartcard-vpcd python3-virtualsmartcard python3-pycryptodome iproute2
