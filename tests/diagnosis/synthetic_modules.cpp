/*
 * Builds small PE and ELF images in memory and writes byte vectors to disk. Both builders start
 * from a zero-filled vector and store just the fields that matter, so padding, terminators and
 * unset fields come from that fill. The PE layout uses fixed offsets, while the ELF layout grows
 * with its list of names. The ELF code takes offsets from the elf_ functions and word widths from
 * put_word; these read the image's class and byte order, so both are set before anything is
 * written.
 */
#include "synthetic_modules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

void put64(Bytes& bytes, std::size_t at, std::uint64_t value, bool big_endian) {
  for (std::size_t index = 0; index < 8; ++index) {
    // Big-endian mirrors the position, not the shift. at() throws when the field would pass the
    // end; the vector is never grown.
    bytes.at(at + (big_endian ? 7 - index : index)) = static_cast<unsigned char>(value >> (8 * index));
  }
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value, bool big_endian) {
  for (std::size_t index = 0; index < 4; ++index) {
    bytes.at(at + (big_endian ? 3 - index : index)) = static_cast<unsigned char>(value >> (8 * index));
  }
}

// Takes 32 bits but stores the low 16: 0x20B becomes 0B 02, or 02 0B big-endian.
void put16(Bytes& bytes, std::size_t at, std::uint32_t value, bool big_endian) {
  for (std::size_t index = 0; index < 2; ++index) {
    bytes.at(at + (big_endian ? 1 - index : index)) = static_cast<unsigned char>(value >> (8 * index));
  }
}

PeImage make_pe(std::uint32_t machine, bool pe32_plus, const std::vector<std::string>& imports) {
  PeImage image;
  image.bytes.assign(0x400, 0);
  Bytes& bytes = image.bytes;
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The DOS header's field at 0x3C holds the file offset of the PE signature.
  put32(bytes, 0x3C, 0x40);
  std::memcpy(&bytes[0x40], "PE\0\0", 4);
  image.coff = 0x44;
  image.optional = image.coff + 20;
  // The fixed part, 112 or 96 bytes, plus 16 directories of 8 bytes each.
  const std::uint32_t optional_size = pe32_plus ? 240 : 224;
  put16(bytes, image.coff, machine);
  put16(bytes, image.coff + 2, 1);
  put16(bytes, image.coff + 16, optional_size);
  put16(bytes, image.coff + 18, 0x2000 | 0x0002);  // DLL, executable image
  put16(bytes, image.optional, pe32_plus ? 0x20B : 0x10B);
  image.directory_count = image.optional + (pe32_plus ? 108 : 92);
  put32(bytes, image.directory_count, 16);
  // Skips the 4-byte count and the 8-byte export directory; imports are the second directory.
  image.import_directory = image.directory_count + 4 + 8;
  put32(bytes, image.import_directory, 0x1000);
  // A descriptor is 20 bytes, and the closing one of zeros counts: two imports give 60.
  put32(bytes, image.import_directory + 4, static_cast<std::uint32_t>((imports.size() + 1) * 20));
  image.section = image.optional + optional_size;
  std::memcpy(&bytes[image.section], ".idata\0\0", 8);
  put32(bytes, image.section + 8, 0x200);
  put32(bytes, image.section + 12, 0x1000);
  put32(bytes, image.section + 16, 0x200);
  put32(bytes, image.section + 20, 0x200);
  image.descriptors = 0x200;
  for (std::size_t index = 0; index < imports.size(); ++index) {
    // Slots of 32 bytes from 0x300 to the end at 0x400 hold eight names of up to 31 characters and
    // a NUL. Name 1 is at 0x320, so its RVA is 0x1120.
    const std::size_t name = 0x300 + 32 * index;
    put32(bytes, image.descriptors + 20 * index + 12, static_cast<std::uint32_t>(0x1000 + (name - 0x200)));
    std::memcpy(&bytes.at(name), imports[index].c_str(), imports[index].size() + 1);
  }
  return image;
}

std::size_t elf_type_offset() {
  return 16;
}

// The entry address before this field is one word, hence the difference of 4.
std::size_t elf_phoff_offset(const ElfImage& image) {
  return image.wide ? 32 : 28;
}

std::size_t elf_phentsize_offset(const ElfImage& image) {
  return image.wide ? 54 : 42;
}

std::size_t elf_phnum_offset(const ElfImage& image) {
  return image.wide ? 56 : 44;
}

// The 64-bit layout puts p_flags between p_type and p_offset; the 32-bit one has it later.
std::size_t elf_p_offset(const ElfImage& image) {
  return image.wide ? 8 : 4;
}

std::size_t elf_p_filesz(const ElfImage& image) {
  return image.wide ? 32 : 16;
}

void put_word(ElfImage& image, std::size_t at, std::uint64_t value) {
  if (image.wide) {
    put64(image.bytes, at, value, image.big_endian);
  } else {
    put32(image.bytes, at, static_cast<std::uint32_t>(value), image.big_endian);
  }
}

ElfImage make_elf(bool wide, std::uint32_t machine, const std::vector<std::string>& needed, bool big_endian) {
  ElfImage image;
  image.wide = wide;
  image.big_endian = big_endian;
  // The dynamic table at 0x100 and the names at 0x200, in a file of 0x300
  // bytes; a longer list moves the names past the table and grows the file.
  image.dynamic = 0x100;
  image.entry_size = wide ? 16 : 8;
  // The 3 counts DT_STRTAB, DT_STRSZ and DT_NULL. With 14 names in the wide class the table ends
  // at 0x210, so the strings start at 0x300.
  const std::size_t table_end = image.dynamic + (needed.size() + 3) * image.entry_size;
  const std::size_t strings = std::max<std::size_t>(0x200, (table_end + 0xFF) & ~std::size_t{0xFF});
  std::size_t names_size = 1;
  for (const std::string& name : needed) {
    names_size += name.size() + 1;
  }
  image.bytes.assign(std::max<std::size_t>(0x300, (strings + names_size + 0xFF) & ~std::size_t{0xFF}), 0);
  Bytes& bytes = image.bytes;
  std::memcpy(&bytes[0], "\x7f" "ELF", 4);
  bytes[4] = wide ? 2 : 1;
  bytes[5] = big_endian ? 2 : 1;
  bytes[6] = 1;
  put16(bytes, 16, 3, big_endian);  // ET_DYN
  put16(bytes, 18, machine, big_endian);
  image.program_headers = wide ? 64 : 52;
  image.header_size = wide ? 56 : 32;
  put_word(image, elf_phoff_offset(image), image.program_headers);
  put16(bytes, elf_phentsize_offset(image), static_cast<std::uint32_t>(image.header_size), big_endian);
  put16(bytes, elf_phnum_offset(image), 2, big_endian);

  const std::size_t load = image.program_headers;
  const std::size_t dynamic_header = load + image.header_size;
  const std::size_t address = wide ? 16 : 8;
  put32(bytes, load, 1, big_endian);  // PT_LOAD
  put_word(image, load + elf_p_offset(image), 0);
  // Loading at address 0 makes every address equal its file offset, so DT_STRTAB below can hold
  // `strings` as it is.
  put_word(image, load + address, 0);
  put_word(image, load + elf_p_filesz(image), bytes.size());
  put32(bytes, dynamic_header, 2, big_endian);  // PT_DYNAMIC
  put_word(image, dynamic_header + elf_p_offset(image), image.dynamic);
  put_word(image, dynamic_header + address, image.dynamic);
  put_word(image, dynamic_header + elf_p_filesz(image), (needed.size() + 3) * image.entry_size);

  std::size_t string_at = 1;  // the table starts with its empty name
  std::size_t entry = image.dynamic;
  const std::size_t word = wide ? 8 : 4;
  for (const std::string& name : needed) {
    put_word(image, entry, 1);  // DT_NEEDED
    // The value is an offset into the string table: "a.so" and "b.so" get 1 and 6.
    put_word(image, entry + word, string_at);
    std::memcpy(&bytes.at(strings + string_at), name.c_str(), name.size() + 1);
    string_at += name.size() + 1;
    entry += image.entry_size;
  }
  put_word(image, entry, 5);  // DT_STRTAB
  put_word(image, entry + word, strings);
  entry += image.entry_size;
  put_word(image, entry, 10);  // DT_STRSZ
  // After the loop this is the table's full size, the leading empty name included.
  put_word(image, entry + word, string_at);
  return image;  // the DT_NULL entry is the zeros that follow
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its own failure, such
  // as a failed flush, also gives false.
  return std::fclose(file) == 0 && written;
}
