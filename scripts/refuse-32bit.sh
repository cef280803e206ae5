#!/bin/sh
# The interpreter of the rehearsal's binfmt_misc entry (scripts/binfmt-i386.sh,
# USBKEY_SIMULATE_NO_32BIT=1): refuses the 32-bit program it is handed, as a
# kernel that runs no 32-bit program does, with the shell's answer to that.
echo "$1: cannot execute binary file: Exec format error (32-bit programs are refused: USBKEY_SIMULATE_NO_32BIT)" >&2
exit 126
