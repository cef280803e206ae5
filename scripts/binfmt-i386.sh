# Sourced by scripts/test.sh and scripts/win32-emulated-tests.sh: whether
# this machine runs 32-bit x86 programs itself, and running them under
# qemu's user-mode emulator where it does not.
#
# binfmt_misc hands a program whose first bytes match one of its entries to
# that entry's interpreter, and is asked before the kernel's own ELF loader:
# an entry for 32-bit x86 programs makes them run under qemu-i386-static even
# on a kernel that runs them itself. Such an entry, left behind or made by
# anything else, would also make Wine's 32-bit loader answer on a machine
# that runs no 32-bit program, so the question "native?" is asked with no
# entry in the way.
#
# Linux 6.7 and later let a new user namespace mount a binfmt_misc of its
# own, whose entries only the processes inside see: the emulated runs happen
# in there, and the machine's binfmt_misc is neither read nor changed. Older
# kernels have only the machine's binfmt_misc, which takes root: its state
# is saved before the entry is made and put back afterwards.
# USBKEY_BINFMT_MACHINE=1 takes the machine's road on a newer kernel too.
#
# USBKEY_SIMULATE_NO_32BIT=1 rehearses, on a machine that runs 32-bit
# programs, the machine that runs none: every binfmt_misc of our own then
# holds an entry that sends 32-bit x86 ELF programs to an interpreter that
# refuses them as that kernel does (scripts/refuse-32bit.sh), unless it
# holds qemu's entry, which catches the same programs. scripts/test.sh runs
# the whole test command inside such a binfmt_misc, so that no 32-bit
# program runs natively anywhere in it. It takes a kernel that gives a user
# namespace a binfmt_misc of its own (Linux 6.7 and later).

binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_entry=qemu-i386
qemu_i386=/usr/bin/qemu-i386-static
wine32_loader=/usr/lib/wine/wine
wine64_loader=/usr/lib/wine/wine64
# 32-bit little-endian x86 ELF executables and shared objects, to qemu; "F"
# opens the interpreter now, so that it is found from any mount namespace.
binfmt_i386_line=":$binfmt_entry:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00"
binfmt_i386_line+=":\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff"
binfmt_i386_line+=":$qemu_i386:F"
# The same programs, to an interpreter that refuses them (the rehearsal).
binfmt_refuse_entry=refuse-i386
binfmt_refuse_interpreter=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/refuse-32bit.sh
binfmt_refuse_line=${binfmt_i386_line/#:$binfmt_entry:/:$binfmt_refuse_entry:}
binfmt_refuse_line=${binfmt_refuse_line/%:$qemu_i386:F/:$binfmt_refuse_interpreter:F}

# Whether a binfmt_misc of a new user namespace's own can be mounted here.
own_binfmt_possible() {
  [ -z "${USBKEY_BINFMT_MACHINE:-}" ] &&
    unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc binfmt_misc "$0"' "$binfmt_dir" \
      > /dev/null 2>&1
}

# in_own_binfmt LINE COMMAND...: runs COMMAND in a new user and mount
# namespace with a binfmt_misc of its own that holds the entry LINE (none
# when LINE is empty; the refusing entry in the rehearsal).
in_own_binfmt() {
  local line=$1
  shift
  if [ -z "$line" ] && [ -n "${USBKEY_SIMULATE_NO_32BIT:-}" ]; then
    line=$binfmt_refuse_line
  fi
  unshare --user --map-root-user --mount sh -c '
    mount -t binfmt_misc binfmt_misc "$0" || exit 1
    if [ -n "$1" ]; then printf "%s\n" "$1" > "$0/register" || exit 1; fi
    shift
    exec "$@"' "$binfmt_dir" "$line" "$@"
}

# Runs "$@" as root: directly, or through sudo where that asks no password.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  else
    sudo -n "$@"
  fi
}

# write_as_root VALUE FILE
write_as_root() {
  as_root sh -c 'printf "%s\n" "$0" > "$1"' "$1" "$2"
}

# The machine's enabled binfmt_misc entries that catch 32-bit x86 ELF
# programs, one path a line.
machine_i386_entries() {
  [ "$(cat "$binfmt_dir/status" 2> /dev/null)" = enabled ] || return 0
  local entry
  for entry in "$binfmt_dir"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    # The magic, as hex: "7f454c46 01" (ELF, 32-bit) and e_machine 3 at
    # offset 18.
    awk '$0 == "enabled" { on = 1 } /^offset / { offset = $2 } /^magic / { magic = $2 }
      END { exit !(on && offset == 0 && magic ~ /^7f454c4601/ && substr(magic, 37, 4) == "0300") }' \
      "$entry" 2> /dev/null && echo "$entry"
  done
}

# Whether this machine runs 32-bit x86 programs itself: Wine's 32-bit loader
# answers with no binfmt_misc entry in the way.
runs_32bit_natively() {
  if own_binfmt_possible; then
    in_own_binfmt "" "$wine32_loader" --version > /dev/null 2>&1
    return
  fi
  local entries
  entries=$(machine_i386_entries)
  if [ -z "$entries" ]; then
    "$wine32_loader" --version > /dev/null 2>&1
    return
  fi
  # The machine's entries step aside while the loader is asked (root only;
  # without root the answer cannot be trusted, and is no).
  as_root true 2> /dev/null || return 1
  (
    trap 'for entry in $entries; do write_as_root 1 "$entry"; done' EXIT
    for entry in $entries; do write_as_root 0 "$entry"; done
    "$wine32_loader" --version > /dev/null 2>&1
  )
}

# ---- The machine's binfmt_misc (kernels before 6.7): what was found, the
# entry made, and the state put back.

binfmt_mounted=0 binfmt_enabled_status=0 binfmt_registered=0 binfmt_enabled_entry=0

# Makes the machine's binfmt_misc run 32-bit x86 programs under qemu:
# mounts it where it is not, enables it where it is off, and registers the
# entry (or enables the one of that name found). Says why on failure.
machine_binfmt_start() {
  if ! as_root true 2> /dev/null; then
    echo "registering qemu with binfmt_misc takes root, and sudo asks for a password"
    return 1
  fi
  if [ ! -e "$binfmt_dir/register" ]; then
    as_root mount -t binfmt_misc binfmt_misc "$binfmt_dir" || { echo "cannot mount binfmt_misc"; return 1; }
    binfmt_mounted=1
  fi
  if [ "$(cat "$binfmt_dir/status")" != enabled ]; then
    write_as_root 1 "$binfmt_dir/status" && binfmt_enabled_status=1
  fi
  if [ -e "$binfmt_dir/$binfmt_entry" ]; then
    if ! grep -qx enabled "$binfmt_dir/$binfmt_entry"; then
      write_as_root 1 "$binfmt_dir/$binfmt_entry" && binfmt_enabled_entry=1
    fi
  else
    write_as_root "$binfmt_i386_line" "$binfmt_dir/register" || { echo "cannot register $qemu_i386"; return 1; }
    binfmt_registered=1
  fi
}

# Puts the machine's binfmt_misc back as machine_binfmt_start found it.
machine_binfmt_restore() {
  if [ "$binfmt_registered" = 1 ]; then
    write_as_root -1 "$binfmt_dir/$binfmt_entry" && binfmt_registered=0
  fi
  if [ "$binfmt_enabled_entry" = 1 ]; then
    write_as_root 0 "$binfmt_dir/$binfmt_entry" && binfmt_enabled_entry=0
  fi
  if [ "$binfmt_enabled_status" = 1 ]; then
    write_as_root 0 "$binfmt_dir/status" && binfmt_enabled_status=0
  fi
  if [ "$binfmt_mounted" = 1 ]; then
    as_root umount "$binfmt_dir" && binfmt_mounted=0
  fi
}
