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
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends \
  cmake make g++ clang libclang-rt-dev googletest libssl-dev \
  mingw-w64 wine wine64 wine32:i386 qemu-user-static \
  softhsm2 opensc p11-kit-modules libp11-kit-dev gnutls-bin libnss3 valgrind openssl python3 jq \
  nlohmann-json3-dev ca-certificates \
  perl debian-archive-keyring \
  pcscd vsmartcard-vpcd python3-virtualsmartcard python3-pycryptodome iproute2
