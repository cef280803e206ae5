// Smallest module files that still hold every header the reader looks at,
// written field by field, with the offsets of those fields so that a test
// can change one and see what the reader makes of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

void put16(Bytes& bytes, std::size_t at, std::uint32_t value, bool big_endian = false);
void put32(Bytes& bytes, std::size_t at, std::uint32_t value, bool big_endian = false);
void put64(Bytes& bytes, std::size_t at, std::uint64_t value, bool big_endian = false);

// A PE DLL of 0x400 bytes: DOS header, "PE\0\0" at 0x40, the COFF header at
// 0x44, the optional header at 0x58 (PE32 or PE32+, 16 data directories),
// one section (RVA 0x1000, file 0x200 to 0x400) holding the import
// descriptors at 0x200 (one per name, then one of zeros) and the names from
// 0x300, 32 bytes apart.
struct PeImage {
  Bytes bytes;
  std::size_t coff;               // Machine; +2 NumberOfSections; +16 SizeOfOptionalHeader; +18 Characteristics
  std::size_t optional;           // Magic
  std::size_t directory_count;    // NumberOfRvaAndSizes
  std::size_t import_directory;   // RVA, then size
  std::size_t section;            // the section header (+8 VirtualSize, +12 RVA, +16 SizeOfRawData, +20 PointerToRawData)
  std::size_t descriptors;        // the first import descriptor (+12 Name RVA)
};
inline constexpr std::uint32_t pe_machine_x86 = 0x14C;
inline constexpr std::uint32_t pe_machine_x64 = 0x8664;
inline constexpr std::uint32_t pe_machine_arm = 0x1C4;
inline constexpr std::uint32_t pe_machine_arm64 = 0xAA64;
PeImage make_pe(std::uint32_t machine, bool pe32_plus, const std::vector<std::string>& imports);

// An ELF shared object (ET_DYN): the ELF header, two program headers right
// after it (PT_LOAD over the whole file from 0, PT_DYNAMIC), the dynamic
// section at 0x100 (one DT_NEEDED per name, DT_STRTAB, DT_STRSZ, DT_NULL)
// and the string table at 0x200; 0x300 bytes in all.
struct ElfImage {
  Bytes bytes;
  bool wide;
  bool big_endian;
  std::size_t program_headers;  // the first (PT_LOAD); PT_DYNAMIC follows
  std::size_t header_size;      // of one program header
  std::size_t dynamic;          // the first dynamic entry
  std::size_t entry_size;       // of one dynamic entry
};
inline constexpr std::uint32_t elf_machine_386 = 3;
inline constexpr std::uint32_t elf_machine_arm = 40;
inline constexpr std::uint32_t elf_machine_x86_64 = 62;
inline constexpr std::uint32_t elf_machine_aarch64 = 183;
ElfImage make_elf(bool wide, std::uint32_t machine, const std::vector<std::string>& needed, bool big_endian = false);

// Offsets of ELF header fields for the image's class.
std::size_t elf_type_offset();
std::size_t elf_phentsize_offset(const ElfImage& image);
std::size_t elf_phnum_offset(const ElfImage& image);
std::size_t elf_phoff_offset(const ElfImage& image);
// Writes a word of the image's class (4 or 8 bytes) at `at`.
void put_word(ElfImage& image, std::size_t at, std::uint64_t value);
// Offsets within a program header of p_offset and p_filesz.
std::size_t elf_p_offset(const ElfImage& image);
std::size_t elf_p_filesz(const ElfImage& image);

// Writes `bytes` to `path`; true when all were written.
bool write_file(const std::string& path, const Bytes& bytes);
