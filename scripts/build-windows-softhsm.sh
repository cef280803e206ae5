#!/usr/bin/env bash
# Builds SoftHSM2, a real Cryptoki module written by others, for Windows:
# one self-contained softhsm2.dll (OpenSSL linked in statically, only system
# DLLs imported), cross-compiled with MinGW from Debian bookworm's source
# packages of softhsm2 and openssl.
# Usage: scripts/build-windows-softhsm.sh win64|win32
# The DLL lands in build/softhsm2-ARCH/softhsm2.dll; once it is there, a run
# only says so. The compilers' output goes to build/softhsm2-ARCH/build.log.
# USBKEY_DEBIAN_MIRROR names another Debian mirror (default deb.debian.org).
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
case "$arch" in
  win64) host=x86_64-w64-mingw32 openssl_target=mingw64 ;;
  win32) host=i686-w64-mingw32 openssl_target=mingw ;;
  *) echo "usage: $0 win64|win32" >&2; exit 2 ;;
esac

root=$PWD/build
out=$root/softhsm2-$arch
dll=$out/softhsm2.dll
if [ -e "$dll" ]; then
  echo "softhsm2.dll ($arch): already built, $dll"
  exit 0
fi

mirror=${USBKEY_DEBIAN_MIRROR:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
sources=$root/softhsm2-sources
work=$out/work
log=$out/build.log
mkdir -p "$sources" "$out"
: > "$log"
started=$SECONDS

# "12m3s", for the time since $1 (a value of SECONDS).
since() {
  local seconds=$((SECONDS - $1))
  echo "$((seconds / 60))m$((seconds % 60))s"
}

die() {
  echo "build-windows-softhsm: $*" >&2
  exit 1
}

# Runs a build step with its output in the log; on failure, names the step
# and shows the end of the log.
step() {
  local what=$1
  shift
  echo "== $what ($(date +%T)): $*" >> "$log"
  if ! "$@" >> "$log" 2>&1; then
    echo "build-windows-softhsm: $what failed ($arch); the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

for tool in "$host-gcc-posix" "$host-g++-posix" "$host-objdump" perl make apt-get sha256sum; do
  command -v "$tool" > /dev/null || die "$tool is missing (scripts/install-test-deps.sh installs it)"
done

# ---- Sources: apt-get through a source list of our own, which leaves the
# system's apt configuration alone. apt checks each file against the signed
# index; the upstream tarball is checked again against its .dsc below.

apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$sources/apt/sources.list.d"
  -o Dir::State::Lists="$sources/apt/lists" -o Dir::Cache="$sources/apt/cache"
  -o Dir::State::Status=/dev/null -o APT::Sandbox::User="$(id -un)")

# Prints the upstream tarball of package $1 named in its .dsc, after checking
# the file against the SHA-256 that the .dsc gives.
checked_tarball() {
  local dsc tarball sum
  dsc=$(ls "$sources/$1"_*.dsc 2> /dev/null | head -n 1)
  [ -n "$dsc" ] || return 1
  read -r sum tarball < <(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
    on && $3 ~ /\.orig\.tar\.(gz|xz)$/ { print $1, $3 }' "$dsc")
  [ -n "$tarball" ] && [ -e "$sources/$tarball" ] || return 1
  echo "$sum  $sources/$tarball" | sha256sum --quiet -c - > /dev/null 2>&1 || return 1
  echo "$sources/$tarball"
}

fetch_sources() {
  checked_tarball openssl > /dev/null && checked_tarball softhsm2 > /dev/null && return 0
  rm -rf "$sources"
  mkdir -p "$sources/apt/sources.list.d" "$sources/apt/lists/partial" "$sources/apt/cache/archives/partial"
  [ -e "$keyring" ] || die "cannot fetch the sources: $keyring is missing (package debian-archive-keyring)"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$mirror" "$keyring" \
    > "$sources/apt/sources.list.d/debian-src.sources"
  echo "== fetching the sources from $mirror" >> "$log"
  apt-get "${apt_options[@]}" -q update >> "$log" 2>&1 ||
    die "cannot fetch the source index of bookworm from $mirror (see $log)"
  local package
  for package in openssl softhsm2; do
    # Debian's own changes to softhsm2 may be missing from the mirror (it
    # answered 404 for softhsm2_2.6.1-2.1.debian.tar.xz): apt-get then fails
    # after fetching the .dsc and the upstream tarball, all this build needs.
    (cd "$sources" && apt-get "${apt_options[@]}" -q source --download-only "$package") >> "$log" 2>&1 || true
    checked_tarball "$package" > /dev/null ||
      die "cannot fetch the source of $package from $mirror bookworm, or its SHA-256 differs from the .dsc (see $log)"
  done
}

fetch_sources
openssl_tarball=$(checked_tarball openssl)
softhsm_tarball=$(checked_tarball softhsm2)

# ---- OpenSSL: the static libcrypto alone.

prefix=$work/openssl
openssl_started=$SECONDS
if [ ! -e "$prefix/lib/libcrypto.a" ]; then
  rm -rf "$work/openssl-src" "$prefix"
  mkdir -p "$work/openssl-src"
  tar -xf "$openssl_tarball" -C "$work/openssl-src" --strip-components=1
  cd "$work/openssl-src"
  step "OpenSSL configure" ./Configure "$openssl_target" no-shared no-asm no-tests \
    --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib
  step "OpenSSL build" make -j2 build_libs
  step "OpenSSL install" make install_dev
  cd - > /dev/null
fi
openssl_time=$(since "$openssl_started")
softhsm_started=$SECONDS

# ---- SoftHSM2: upstream's configure picks the sources and settings and make
# compiles them; libtool builds no DLL from them (it wants -no-undefined),
# so the objects are linked into one by hand.

src=$work/softhsm2-src
rm -rf "$src"
mkdir -p "$src"
tar -xf "$softhsm_tarball" -C "$src" --strip-components=1
cd "$src"
# The system libraries a static libcrypto needs.
openssl_libs=$(sed -n 's/^Libs.private: *//p' "$prefix/lib/pkgconfig/libcrypto.pc")
# LoadLibrary is a macro on MinGW, which configure's link test cannot find.
# CRYPTOKI_EXPORTS makes the C_ functions dllexport; win32/ holds the
# syslog.h that logs to the Windows event log.
step "SoftHSM2 configure" ./configure --host="$host" \
  CC="$host-gcc-posix" CXX="$host-g++-posix" CFLAGS=-O2 CXXFLAGS=-O2 LIBS="$openssl_libs" \
  CPPFLAGS="-DCRYPTOKI_EXPORTS -I$src/src/lib/win32" \
  --with-crypto-backend=openssl --with-openssl="$prefix" \
  --disable-gost --disable-p11-kit --disable-non-paged-memory --disable-shared \
  ac_cv_func_LoadLibrary=yes ac_cv_func_dlopen=no ac_cv_lib_dl_dlopen=no
# The generated config.h lacks the Windows settings that upstream's CMake
# build carries in the _WIN32 block of config.h.in.cmake: add that block.
# Many files include config.h twice; a guard keeps the Windows values.
{
  echo '#ifndef SOFTHSM2_WINDOWS_CONFIG_H'
  echo '#define SOFTHSM2_WINDOWS_CONFIG_H'
  cat config.h
  sed -n '/^#ifdef _WIN32$/,$p' config.h.in.cmake
  echo '#endif'
} > config.h.windows
mv config.h.windows config.h
step "SoftHSM2 build" make -j2 -C src/lib
step "SoftHSM2 syslog for Windows" "$host-g++-posix" -O2 -DHAVE_CONFIG_H -I. -Isrc/lib/win32 \
  -c src/lib/win32/syslog.cpp -o syslog.o
step "SoftHSM2 link" "$host-g++-posix" -shared -s -o softhsm2.dll \
  -Wl,--whole-archive src/lib/.libs/libsofthsm2.a -Wl,--no-whole-archive syslog.o \
  "$prefix/lib/libcrypto.a" $openssl_libs -static -static-libgcc -static-libstdc++

# Self-contained: only DLLs that come with Windows, and the entry point
# every Cryptoki module exports.
headers=$("$host-objdump" -p softhsm2.dll)
for import in $(sed -n 's/^[[:space:]]*DLL Name: //p' <<< "$headers"); do
  case "${import,,}" in
    advapi32.dll | crypt32.dll | gdi32.dll | kernel32.dll | msvcrt.dll | user32.dll | ws2_32.dll) ;;
    *) die "softhsm2.dll ($arch) imports $import, which Windows does not carry (see $log)" ;;
  esac
done
grep -q '\] C_GetFunctionList$' <<< "$headers" ||
  die "softhsm2.dll ($arch) does not export C_GetFunctionList"

mv softhsm2.dll "$dll"
cd "$root"
rm -rf "$work"
versions="$(basename "$softhsm_tarball" .orig.tar.gz), $(basename "$openssl_tarball" .orig.tar.gz)"
echo "softhsm2.dll ($arch): built in $(since "$started") (OpenSSL $openssl_time, SoftHSM2 $(since "$softhsm_started"))" \
  "from ${versions//_/ }: $dll"
