#!/usr/bin/env python3
"""Writes seed inputs for module_file_fuzzer into the folder given.

The smallest module files that hold every header the reader looks at: PE32
and PE32+ DLLs with an import directory, ELF32 and ELF64 shared objects
(either byte order) with DT_NEEDED entries, and each cut short.
"""
import os
import struct
import sys


def pe(machine, wide, imports):
    image = bytearray(0x400)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    coff, optional = 0x44, 0x58
    optional_size = 240 if wide else 224
    struct.pack_into("<HH", image, coff, machine, 1)
    struct.pack_into("<HH", image, coff + 16, optional_size, 0x2002)
    struct.pack_into("<H", image, optional, 0x20B if wide else 0x10B)
    count = optional + (108 if wide else 92)
    struct.pack_into("<I", image, count, 16)
    struct.pack_into("<II", image, count + 4 + 8, 0x1000, (len(imports) + 1) * 20)
    section = optional + optional_size
    image[section:section + 8] = b".idata\0\0"
    struct.pack_into("<IIII", image, section + 8, 0x200, 0x1000, 0x200, 0x200)
    for index, name in enumerate(imports):
        at = 0x300 + 32 * index
        struct.pack_into("<I", image, 0x200 + 20 * index + 12, 0x1000 + at - 0x200)
        image[at:at + len(name) + 1] = name + b"\0"
    return bytes(image)


def elf(wide, machine, needed, big=False):
    order = ">" if big else "<"
    word = "Q" if wide else "I"
    image = bytearray(0x300)
    image[0:7] = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1])
    struct.pack_into(order + "HH", image, 16, 3, machine)
    phoff, phsize = (64, 56) if wide else (52, 32)
    struct.pack_into(order + word, image, 32 if wide else 28, phoff)
    struct.pack_into(order + "HH", image, 54 if wide else 42, phsize, 2)
    entry = 16 if wide else 8
    strings = b"\0" + b"".join(name + b"\0" for name in needed)
    dynamic = []
    offset = 1
    for name in needed:
        dynamic.append((1, offset))
        offset += len(name) + 1
    dynamic += [(5, 0x200), (10, len(strings)), (0, 0)]
    for kind, at, size in ((1, 0, len(image)), (2, 0x100, len(dynamic) * entry)):
        header = phoff + (kind - 1) * phsize
        if wide:
            struct.pack_into(order + "IIQQQQQQ", image, header, kind, 0, at, at, at, size, size, 8)
        else:
            struct.pack_into(order + "IIIIIIII", image, header, kind, at, at, at, size, size, 0, 4)
    for index, (tag, value) in enumerate(dynamic):
        struct.pack_into(order + word + word, image, 0x100 + index * entry, tag, value)
    image[0x200:0x200 + len(strings)] = strings
    return bytes(image)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "pe32_x86": pe(0x14C, False, [b"KERNEL32.dll", b"vendor_helper.dll"]),
        "pe32plus_x64": pe(0x8664, True, [b"KERNEL32.dll", b"vendor_helper.dll"]),
        "pe32plus_arm64": pe(0xAA64, True, [b"KERNEL32.dll"]),
        "elf32_i386": elf(False, 3, [b"libhelper.so.1", b"libc.so.6"]),
        "elf64_x86_64": elf(True, 62, [b"libhelper.so.1", b"libc.so.6"]),
        "elf64_aarch64_be": elf(True, 183, [b"libc.so.6"], big=True),
    }
    for name, data in list(seeds.items()):
        seeds[name + "_cut"] = data[: len(data) * 2 // 3]
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
