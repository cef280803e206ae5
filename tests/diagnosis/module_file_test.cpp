/*
 * Builds PE and ELF images in memory, spoils or cuts them field by field, and checks what
 * read_module_file reports about each. The images come from make_pe and make_elf, whose result
 * carries the offsets the tests patch. read_bytes then runs the reader over them through
 * checked_read, which fails the test on an oversized or out-of-file request. Three outcomes recur:
 * damaged headers leave nothing known, a file shorter than its headers promise is cut short but
 * still described, and bad import data merely marks the dependency list incomplete. The last test
 * reads a real module from disk instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cryptoki/module_file.h"
#include "synthetic_modules.h"

namespace {

// A source over bytes in memory that fails the test when the reader asks for
// anything outside the file or more than its read limit at once.
struct CheckedMemory {
  // Borrowed, so the buffer has to outlive the read.
  const Bytes* bytes;
  // Counts requests, refused ones included, so that a test can hold the reader to a number of
  // reads.
  std::size_t reads;
};

// The EXPECT lines record a failure but do not stop the function, so the bounds are tested again
// before the copy.
bool checked_read(void* context, std::uint64_t offset, void* out, std::size_t size) {
  auto* memory = static_cast<CheckedMemory*>(context);
  ++memory->reads;
  const std::uint64_t length = memory->bytes->size();
  EXPECT_LE(size, module_file_read_limit);
  EXPECT_LE(offset, length);
  // Taking the smaller of offset and length keeps the unsigned subtraction from wrapping: for
  // offset 10 in a file of 4 bytes it leaves 0 rather than a huge number.
  EXPECT_LE(size, length - std::min(offset, length));
  // Written as a subtraction after the first test has passed, because offset + size could overflow
  // for an offset near the top of the range.
  if (offset > length || size > length - offset) {
    return false;
  }
  std::memcpy(out, memory->bytes->data() + offset, size);
  return true;
}

// The source points at a local counter and at the caller's bytes, which is enough because the read
// is over before this returns. Pass reads to learn how many requests were made.
ModuleFileFacts read_bytes(const Bytes& bytes, std::size_t* reads = nullptr) {
  CheckedMemory memory{&bytes, 0};
  const ModuleFileSource source{checked_read, &memory, bytes.size()};
  ModuleFileFacts facts;
  std::memset(&facts, 0xA5, sizeof facts);  // every member must be written
  read_module_file(source, facts);
  if (reads != nullptr) {
    *reads = memory.reads;
  }
  return facts;
}

std::vector<std::string> names(const ModuleFileFacts& facts) {
  std::vector<std::string> kept;
  // The second bound matters when the reader gets the count wrong: one left at its fill pattern
  // would be 0xA5A5A5A5, and the loop would run far beyond the names kept.
  for (std::uint32_t index = 0; index < facts.dependency_count && index < module_file_max_dependencies; ++index) {
    kept.emplace_back(facts.dependencies[index]);
  }
  return kept;
}

// What has to hold once the headers are refused, for either format. Format and state are left to
// the caller, since a damaged PE is still reported as a PE.
void expect_nothing_known(const ModuleFileFacts& facts) {
  EXPECT_EQ(facts.architecture, CpuArchitecture::unknown);
  EXPECT_EQ(facts.bits, 0u);
  EXPECT_EQ(facts.dependency_count, 0u);
  EXPECT_FALSE(facts.is_library);
}

TEST(ModuleFile, TellsNeitherFromText) {
  // Several of these stop just short of a mark: "M" lacks the Z, "ZM" has the letters swapped, and
  // 0x7F E L lacks the F. That last literal is in two pieces because E is a hex digit and would
  // otherwise be taken into the \x escape.
  const std::vector<std::string> files = {"", "M", "hello, this is not a DLL\n", "<html>404</html>", "\x7f" "EL",
                                          "ZM", std::string(64, '\0')};
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    const ModuleFileFacts facts = read_bytes(Bytes(text.begin(), text.end()));
    EXPECT_EQ(facts.format, ModuleFileFormat::none);
    EXPECT_EQ(facts.state, ModuleFileState::headers_damaged);
    expect_nothing_known(facts);
  }
}

struct PeCase {
  const char* what;
  std::uint32_t machine;
  // Has to agree with the machine for x86 and x64; an x64 machine with a PE32 header counts as
  // damaged in the field checks below.
  bool pe32_plus;
  CpuArchitecture architecture;
  std::uint32_t bits;
};

TEST(ModuleFile, ReadsPeMachineWidthAndImports) {
  const PeCase cases[] = {
      {"PE32 x86", pe_machine_x86, false, CpuArchitecture::x86, 32},
      {"PE32+ x64", pe_machine_x64, true, CpuArchitecture::x64, 64},
      {"PE32 ARM", pe_machine_arm, false, CpuArchitecture::arm, 32},
      {"PE32+ ARM64", pe_machine_arm64, true, CpuArchitecture::arm64, 64},
      {"PE32 other", 0x0166, false, CpuArchitecture::other, 32},  // MIPS
      {"PE32+ other", 0x5064, true, CpuArchitecture::other, 64},  // RISC-V 64
  };
  for (const PeCase& one : cases) {
    SCOPED_TRACE(one.what);
    const PeImage image = make_pe(one.machine, one.pe32_plus, {"KERNEL32.dll", "vendor_helper.dll"});
    const ModuleFileFacts facts = read_bytes(image.bytes);
    EXPECT_EQ(facts.format, ModuleFileFormat::pe);
    EXPECT_EQ(facts.state, ModuleFileState::sound);
    EXPECT_EQ(facts.architecture, one.architecture);
    // The raw machine number is reported even where the architecture is just `other`, so an
    // unlisted CPU can still be told from another.
    EXPECT_EQ(facts.machine, one.machine);
    EXPECT_EQ(facts.bits, one.bits);
    EXPECT_TRUE(facts.is_library);
    // The end of the one section's data: file offset 0x200 plus 0x200 bytes.
    EXPECT_EQ(facts.expected_size, 0x400u);
    EXPECT_TRUE(facts.dependencies_complete);
    EXPECT_EQ(names(facts), (std::vector<std::string>{"KERNEL32.dll", "vendor_helper.dll"}));
  }
}

// The headers come in one read of the file's first pages; a table beyond
// them costs one read more, wherever in the file it lies. The PE's one
// section (its import descriptors and names) is moved to `at`, the file
// ending with it; the ELF's dynamic section and strings likewise.
TEST(ModuleFile, ReadsTheHeadersInOneReadAndFarTablesInOneMore) {
  // Each block is 0x200 bytes long, which decides the count: placed at the limit minus 0x200 it
  // ends exactly at the limit and needs one read, while at the limit minus 0x100 half of it lies
  // beyond and a second read follows.
  const struct {
    std::size_t at;
    std::size_t reads;
  } cases[] = {
      {0x200, 1},                                     // where make_pe puts it
      {module_file_read_limit - 0x200, 1},            // ends where the first read ends
      {module_file_read_limit - 0x100, 2},            // reaches past it by 0x100
      {module_file_read_limit, 2},                    // starts past it
      {5 * module_file_read_limit + 0x10, 2},         // far off, not on a page boundary
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.at);
    PeImage image = make_pe(pe_machine_x64, true, {"KERNEL32.dll", "vendor_helper.dll"});
    Bytes moved(one.at + 0x200, 0);
    std::copy(image.bytes.begin(), image.bytes.begin() + 0x200, moved.begin());
    std::copy(image.bytes.begin() + 0x200, image.bytes.begin() + 0x400, moved.begin() + one.at);
    // Changes just the section's file offset. Its RVA stays, so the directory, descriptor and name
    // RVAs inside it remain right and now lead to the new place.
    put32(moved, image.section + 20, static_cast<std::uint32_t>(one.at));
    std::size_t reads = 0;
    const ModuleFileFacts facts = read_bytes(moved, &reads);
    EXPECT_EQ(facts.state, ModuleFileState::sound);
    EXPECT_EQ(names(facts), (std::vector<std::string>{"KERNEL32.dll", "vendor_helper.dll"}));
    EXPECT_EQ(reads, one.reads);
  }
  // One place inside the first read, one starting right behind it and one far away.
  for (const auto& one : {cases[0], cases[3], cases[4]}) {
    const std::size_t at = one.at == 0x200 ? 0x100 : one.at;  // make_elf's own place first
    SCOPED_TRACE(at);
    ElfImage image = make_elf(true, elf_machine_x86_64, {"libc.so.6", "libdep.so.2"});
    const Bytes original = image.bytes;
    // Sized so that the moved block ends the file; the gap between headers and block stays zero.
    image.bytes.assign(at + 0x200, 0);
    std::copy(original.begin(), original.begin() + 0x100, image.bytes.begin());
    std::copy(original.begin() + 0x100, original.begin() + 0x300, image.bytes.begin() + at);
    // The load segment maps the whole file at address 0; the dynamic
    // section and its string table (DT_STRTAB, the third entry) move with
    // the data.
    const std::size_t dynamic_header = image.program_headers + image.header_size;
    // Without the larger size the moved addresses would lie in no loadable segment and could not
    // be turned into file offsets.
    put_word(image, image.program_headers + elf_p_filesz(image), image.bytes.size());
    put_word(image, dynamic_header + elf_p_offset(image), at);
    put_word(image, dynamic_header + 16, at);  // p_vaddr
    // Two DT_NEEDED entries come first, so the third entry starts at 2 * entry_size and its value
    // 8 bytes later. The strings sat 0x100 after the dynamic section (0x200 against 0x100) and
    // still do. Address and file offset are equal here because the segment maps the file at 0.
    put_word(image, at + 2 * image.entry_size + 8, at + 0x100);
    std::size_t reads = 0;
    const ModuleFileFacts facts = read_bytes(image.bytes, &reads);
    EXPECT_EQ(facts.state, ModuleFileState::sound);
    EXPECT_EQ(names(facts), (std::vector<std::string>{"libc.so.6", "libdep.so.2"}));
    EXPECT_EQ(reads, one.reads);
  }
}

TEST(ModuleFile, TellsAPeProgramFromADll) {
  PeImage image = make_pe(pe_machine_x86, false, {});
  // Replaces the COFF characteristics with the executable-image flag alone, which drops the DLL
  // flag 0x2000.
  put16(image.bytes, image.coff + 18, 0x0002);
  const ModuleFileFacts facts = read_bytes(image.bytes);
  EXPECT_EQ(facts.state, ModuleFileState::sound);
  EXPECT_FALSE(facts.is_library);
  EXPECT_EQ(facts.dependency_count, 0u);
  EXPECT_TRUE(facts.dependencies_complete);
}

// A PE whose header fields say one thing or another, each on both sides of
// its bound.
struct PeChange {
  const char* what;
  // Edits a freshly made PE32 image that imports helper.dll, so no case sees another's change.
  std::function<void(PeImage&)> change;
  ModuleFileState state;
  std::uint32_t dependencies;
  // False when the import list could not be followed to its end. It can be true with no
  // dependencies, as when there is no import directory.
  bool complete;
};

TEST(ModuleFile, ChecksEveryPeFieldBeforeUse) {
  // In PE32 the directory count fills bytes 92 to 95 of the optional header, so a header size of
  // 96 just holds it and 95 does not. The section table begins where that size says the optional
  // header ends. Forty section headers take 1600 bytes and cannot fit in a file of 0x400.
  const PeChange changes[] = {
      {"e_lfanew past the end", [](PeImage& i) { put32(i.bytes, 0x3C, 0x400); }, ModuleFileState::headers_damaged, 0,
       false},
      {"e_lfanew far past the end", [](PeImage& i) { put32(i.bytes, 0x3C, 0xFFFFFFFF); },
       ModuleFileState::headers_damaged, 0, false},
      {"e_lfanew leaves room for the signature alone",
       [](PeImage& i) {
         // The file is 0x400 bytes long, so a signature at 0x3FC takes its last four and leaves
         // none for the COFF header.
         put32(i.bytes, 0x3C, 0x3FC);
         std::memcpy(&i.bytes[0x3FC], "PE\0\0", 4);
       },
       ModuleFileState::headers_damaged, 0, false},
      {"no PE signature", [](PeImage& i) { i.bytes[0x41] = 'X'; }, ModuleFileState::headers_damaged, 0, false},
      {"an unknown optional header magic", [](PeImage& i) { put16(i.bytes, i.optional, 0x107); },
       ModuleFileState::headers_damaged, 0, false},
      {"x64 with a PE32 header", [](PeImage& i) { put16(i.bytes, i.coff, pe_machine_x64); },
       ModuleFileState::headers_damaged, 0, false},
      {"optional header too short for its magic", [](PeImage& i) { put16(i.bytes, i.coff + 16, 1); },
       ModuleFileState::headers_damaged, 0, false},
      {"optional header one byte short of the directory count", [](PeImage& i) { put16(i.bytes, i.coff + 16, 95); },
       ModuleFileState::headers_damaged, 0, false},
      // The section table then starts inside the optional header, whose
      // data directories make a section with no data in the file.
      {"optional header just holds the directory count", [](PeImage& i) { put16(i.bytes, i.coff + 16, 96); },
       ModuleFileState::sound, 0, true},
      {"one data directory: no imports", [](PeImage& i) { put32(i.bytes, i.directory_count, 1); },
       ModuleFileState::sound, 0, true},
      {"two data directories: the imports", [](PeImage& i) { put32(i.bytes, i.directory_count, 2); },
       ModuleFileState::sound, 1, true},
      {"a directory count past the header's room", [](PeImage& i) { put32(i.bytes, i.directory_count, 0xFFFFFFFF); },
       ModuleFileState::sound, 1, true},
      {"import directory RVA 0", [](PeImage& i) { put32(i.bytes, i.import_directory, 0); }, ModuleFileState::sound,
       0, true},
      {"import directory in no section", [](PeImage& i) { put32(i.bytes, i.import_directory, 0x5000); },
       ModuleFileState::sound, 0, false},
      {"import directory in the zero-filled tail of its section",
       [](PeImage& i) {
         // The section starts at RVA 0x1000 with 0x200 bytes in the file. Enlarging its virtual
         // size puts RVA 0x1200 inside the section but just past its file data, so there is
         // nothing to read for it.
         put32(i.bytes, i.section + 8, 0x1000);
         put32(i.bytes, i.import_directory, 0x1200);
       },
       ModuleFileState::sound, 0, false},
      {"name RVA outside every section", [](PeImage& i) { put32(i.bytes, i.descriptors + 12, 0xFFFFFFF0); },
       ModuleFileState::sound, 0, false},
      {"a name running to the section's end without its NUL",
       [](PeImage& i) {
         // RVA 0x11C0 is 0x1C0 into the section, file offset 0x3C0. The 0x40 letters from there
         // reach 0x400, the end of both section and file, with no NUL between.
         put32(i.bytes, i.descriptors + 12, 0x11C0);
         std::memset(&i.bytes[0x3C0], 'a', 0x40);
       },
       ModuleFileState::sound, 0, false},
      {"no descriptor of zeros before the section's end",
       [](PeImage& i) {
         // Both sizes shrink to 0x100, so the section now ends at file offset 0x300, and the name
         // goes into its last 8 bytes, at RVA 0x10F8.
         put32(i.bytes, i.section + 8, 0x100);
         put32(i.bytes, i.section + 16, 0x100);
         std::memcpy(&i.bytes[0x2F8], "a.dll", 6);
         // Twelve 20-byte descriptors fit below the name. A thirteenth would cross 0x300, so the
         // list ends without its terminator: twelve names are kept and the list is incomplete.
         for (std::size_t at = i.descriptors; at + 20 <= 0x2F8; at += 20) {
           put32(i.bytes, at + 12, 0x10F8);
         }
       },
       ModuleFileState::sound, 12, false},
      {"97 sections",
       [](PeImage& i) {
         // 97 headers of 40 bytes take 3880, which the enlarged file can hold. The refusal
         // therefore comes from the count and not from a lack of room.
         i.bytes.resize(0x2000);
         put16(i.bytes, i.coff + 2, 97);
       }, ModuleFileState::headers_damaged, 0, false},
      {"96 sections",
       [](PeImage& i) {
         // The imports' section moves out of the way of the longer table,
         // whose other 95 headers are zeros.
         i.bytes.resize(0x2000);
         std::copy(i.bytes.begin() + 0x200, i.bytes.begin() + 0x400, i.bytes.begin() + 0x1000);
         // Starts after the first section header, which is kept, and also wipes the old copy of
         // the imports, since the longer table now runs over it.
         std::fill(i.bytes.begin() + static_cast<std::ptrdiff_t>(i.section) + 40, i.bytes.begin() + 0x1000, 0);
         put32(i.bytes, i.section + 20, 0x1000);
         put16(i.bytes, i.coff + 2, 96);
       },
       ModuleFileState::sound, 1, true},
      {"a section table past the end", [](PeImage& i) { put16(i.bytes, i.coff + 2, 40); },
       ModuleFileState::headers_damaged, 0, false},
      {"a section reaching one byte past the end", [](PeImage& i) { put32(i.bytes, i.section + 16, 0x201); },
       ModuleFileState::cut_short, 1, true},
      {"a section at the largest offset and size",
       [](PeImage& i) {
         // Offset and size add up to 0x1FFFFFFFE, more than 32 bits hold. The imports then lie far
         // outside the file, so the result is cut short with no names.
         put32(i.bytes, i.section + 16, 0xFFFFFFFF);
         put32(i.bytes, i.section + 20, 0xFFFFFFFF);
       },
       ModuleFileState::cut_short, 0, false},
  };
  for (const PeChange& one : changes) {
    SCOPED_TRACE(one.what);
    PeImage image = make_pe(pe_machine_x86, false, {"helper.dll"});
    one.change(image);
    const ModuleFileFacts facts = read_bytes(image.bytes);
    EXPECT_EQ(facts.format, ModuleFileFormat::pe);
    EXPECT_EQ(facts.state, one.state);
    EXPECT_EQ(facts.dependency_count, one.dependencies);
    EXPECT_EQ(facts.dependencies_complete, one.complete);
    if (one.state == ModuleFileState::headers_damaged) {
      expect_nothing_known(facts);
    }
  }
}

TEST(ModuleFile, KeepsSixteenPeImportsAndNamesThatFit) {
  std::vector<std::string> imports;
  for (char letter = 'a'; letter < 'a' + 7; ++letter) {
    imports.push_back(std::string(1, letter) + ".dll");
  }
  // Seven names fit the synthetic section; for the count's bound, the
  // descriptors all name one DLL.
  PeImage image = make_pe(pe_machine_x86, false, imports);
  ModuleFileFacts facts = read_bytes(image.bytes);
  EXPECT_EQ(names(facts), imports);
  EXPECT_TRUE(facts.dependencies_complete);

  // A list of exactly the maximum is complete. One more leaves the count at the maximum and shows
  // only in dependencies_complete.
  for (std::uint32_t count : {module_file_max_dependencies, module_file_max_dependencies + 1}) {
    SCOPED_TRACE(count);
    PeImage many = make_pe(pe_machine_x86, false, {});
    for (std::uint32_t index = 0; index < count; ++index) {
      // Fills in the name RVA, which alone makes the descriptor differ from the zero one that ends
      // the list. The image was made without imports, so zeros still follow the last one written.
      put32(many.bytes, many.descriptors + 20 * index + 12, 0x1000 + 0x1C0);
    }
    std::memcpy(&many.bytes[0x3C0], "same.dll", 9);
    facts = read_bytes(many.bytes);
    EXPECT_EQ(facts.dependency_count, module_file_max_dependencies);
    EXPECT_EQ(facts.dependencies_complete, count == module_file_max_dependencies);
  }

  // A name of 127 characters fits its room with the NUL; one of 128 does not.
  for (std::size_t length : {module_file_name_capacity - 1, module_file_name_capacity}) {
    SCOPED_TRACE(length);
    PeImage named = make_pe(pe_machine_x86, false, {std::string(length, 'n')});
    facts = read_bytes(named.bytes);
    // A name that does not fit is left out rather than shortened, and the list is marked
    // incomplete.
    EXPECT_EQ(facts.dependency_count, length < module_file_name_capacity ? 1u : 0u);
    EXPECT_EQ(facts.dependencies_complete, length < module_file_name_capacity);
  }
}

// Cut at every length: nothing before the mark, damaged until the section
// table is whole, cut short until the last section is, then sound.
TEST(ModuleFile, ReadsAPeCutAtEveryLength) {
  const PeImage image = make_pe(pe_machine_x64, true, {"helper.dll"});
  // There is one section header, and it takes 40 bytes.
  const std::size_t table_end = image.section + 40;
  for (std::size_t length = 0; length <= image.bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    const ModuleFileFacts facts = read_bytes(cut);
    if (length < 2) {
      EXPECT_EQ(facts.format, ModuleFileFormat::none);
      continue;
    }
    EXPECT_EQ(facts.format, ModuleFileFormat::pe);
    if (length < table_end) {
      EXPECT_EQ(facts.state, ModuleFileState::headers_damaged);
      expect_nothing_known(facts);
    } else {
      EXPECT_EQ(facts.state, length < image.bytes.size() ? ModuleFileState::cut_short : ModuleFileState::sound);
      EXPECT_EQ(facts.architecture, CpuArchitecture::x64);
      // Comes from the section header and not from the bytes present, so it tells how long a cut
      // file should have been.
      EXPECT_EQ(facts.expected_size, 0x400u);
      // The name sits at 0x300: the list is whole once it and its NUL are.
      EXPECT_EQ(facts.dependencies_complete, length >= 0x300 + sizeof "helper.dll");
    }
  }
}

struct ElfCase {
  const char* what;
  bool wide;
  // Applies to all multi-byte fields of the image, so the reader has to follow the byte order the
  // file declares, whatever the host's is.
  bool big_endian;
  std::uint32_t machine;
  CpuArchitecture architecture;
};

TEST(ModuleFile, ReadsElfClassMachineAndNeeded) {
  const ElfCase cases[] = {
      {"ELF32 i386", false, false, elf_machine_386, CpuArchitecture::x86},
      {"ELF64 x86-64", true, false, elf_machine_x86_64, CpuArchitecture::x64},
      {"ELF32 ARM", false, false, elf_machine_arm, CpuArchitecture::arm},
      {"ELF64 AArch64", true, false, elf_machine_aarch64, CpuArchitecture::arm64},
      {"ELF64 big-endian AArch64", true, true, elf_machine_aarch64, CpuArchitecture::arm64},
      {"ELF32 big-endian MIPS", false, true, 8, CpuArchitecture::other},
  };
  for (const ElfCase& one : cases) {
    SCOPED_TRACE(one.what);
    const ElfImage image = make_elf(one.wide, one.machine, {"libhelper.so.1", "libc.so.6"}, one.big_endian);
    const ModuleFileFacts facts = read_bytes(image.bytes);
    EXPECT_EQ(facts.format, ModuleFileFormat::elf);
    EXPECT_EQ(facts.state, ModuleFileState::sound);
    EXPECT_EQ(facts.architecture, one.architecture);
    // AArch64 is 0xB7; read in the wrong byte order, the big-endian case would give 0xB700
    // instead.
    EXPECT_EQ(facts.machine, one.machine);
    EXPECT_EQ(facts.bits, one.wide ? 64u : 32u);
    EXPECT_TRUE(facts.is_library);
    EXPECT_EQ(facts.expected_size, image.bytes.size());
    EXPECT_TRUE(facts.dependencies_complete);
    EXPECT_EQ(names(facts), (std::vector<std::string>{"libhelper.so.1", "libc.so.6"}));
  }
}

TEST(ModuleFile, KeepsTheFirstSixteenElfNeededNames) {
  for (std::uint32_t count : {module_file_max_dependencies, module_file_max_dependencies + 1, 40u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> needed;
    for (std::uint32_t index = 0; index < count; ++index) {
      needed.push_back("libdep" + std::to_string(index) + ".so");
    }
    const ModuleFileFacts facts = read_bytes(make_elf(true, elf_machine_x86_64, needed).bytes);
    // The numbered names show that the first ones are kept, in file order, and that later ones do
    // not replace them.
    EXPECT_EQ(names(facts), std::vector<std::string>(needed.begin(), needed.begin() + module_file_max_dependencies));
    EXPECT_EQ(facts.dependencies_complete, count == module_file_max_dependencies);
  }
}

struct ElfChange {
  const char* what;
  // Finds its fields through the offsets in the image, so that one edit serves the 32-bit and the
  // 64-bit layout.
  std::function<void(ElfImage&)> change;
  ModuleFileState state;
  std::uint32_t dependencies;
  bool complete;
};

TEST(ModuleFile, ChecksEveryElfFieldBeforeUse) {
  // The images have two program headers, the loadable segment and then PT_DYNAMIC. The dynamic
  // entries are DT_NEEDED, DT_STRTAB, DT_STRSZ and DT_NULL, each a tag and a value of half an
  // entry. The string table is one NUL and then "libhelper.so.1" with its own, 1 + 15 = 16 bytes.
  // A name offset of 16 is thus the first one outside, and a DT_STRSZ of 15 cuts off the last NUL.
  // Three entries' worth of dynamic section still yields the name but lacks DT_NULL.
  const ElfChange changes[] = {
      {"class 0", [](ElfImage& i) { i.bytes[4] = 0; }, ModuleFileState::headers_damaged, 0, false},
      {"class 3", [](ElfImage& i) { i.bytes[4] = 3; }, ModuleFileState::headers_damaged, 0, false},
      {"byte order 3", [](ElfImage& i) { i.bytes[5] = 3; }, ModuleFileState::headers_damaged, 0, false},
      {"program headers one byte short",
       [](ElfImage& i) {
         // An entry size below that of the class's program header is refused, since fields would
         // run into the next entry.
         put16(i.bytes, elf_phentsize_offset(i), static_cast<std::uint32_t>(i.header_size - 1));
       },
       ModuleFileState::headers_damaged, 0, false},
      {"program headers a byte longer",  // the second then starts a byte late, as no PT_DYNAMIC
       [](ElfImage& i) {
         put16(i.bytes, elf_phentsize_offset(i), static_cast<std::uint32_t>(i.header_size + 1));
       },
       ModuleFileState::sound, 0, true},
      {"4097 program headers", [](ElfImage& i) { put16(i.bytes, elf_phnum_offset(i), 4097); },
       ModuleFileState::headers_damaged, 0, false},
      {"the program header table ending one byte past the file",
       [](ElfImage& i) { put_word(i, elf_phoff_offset(i), i.bytes.size() - 2 * i.header_size + 1); },
       ModuleFileState::headers_damaged, 0, false},
      {"the program header table ending at the file's end (zeros: no segments)",
       [](ElfImage& i) { put_word(i, elf_phoff_offset(i), i.bytes.size() - 2 * i.header_size); },
       ModuleFileState::sound, 0, true},
      {"the program header offset at its largest",
       [](ElfImage& i) { put_word(i, elf_phoff_offset(i), UINT64_MAX); }, ModuleFileState::headers_damaged, 0,
       false},
      {"no program headers", [](ElfImage& i) { put16(i.bytes, elf_phnum_offset(i), 0); }, ModuleFileState::sound, 0,
       true},
      {"a loadable segment one byte past the end",
       [](ElfImage& i) { put_word(i, i.program_headers + elf_p_filesz(i), i.bytes.size() + 1); },
       ModuleFileState::cut_short, 1, true},
      {"the dynamic section without DT_NULL",
       [](ElfImage& i) { put_word(i, i.program_headers + i.header_size + elf_p_filesz(i), 3 * i.entry_size); },
       ModuleFileState::sound, 1, false},
      {"the dynamic section past the end",
       [](ElfImage& i) { put_word(i, i.program_headers + i.header_size + elf_p_offset(i), i.bytes.size() - 2); },
       ModuleFileState::sound, 0, false},
      {"DT_STRTAB in no loadable segment",
       [](ElfImage& i) { put_word(i, i.dynamic + i.entry_size + i.entry_size / 2, 0x10000); },
       ModuleFileState::sound, 0, false},
      {"a DT_NEEDED offset at DT_STRSZ",
       [](ElfImage& i) { put_word(i, i.dynamic + i.entry_size / 2, sizeof "libhelper.so.1" + 1); },
       ModuleFileState::sound, 0, false},
      {"a DT_NEEDED offset at the largest value",
       [](ElfImage& i) { put_word(i, i.dynamic + i.entry_size / 2, UINT64_MAX); }, ModuleFileState::sound, 0, false},
      {"DT_STRSZ cutting the name's NUL",
       [](ElfImage& i) { put_word(i, i.dynamic + 2 * i.entry_size + i.entry_size / 2, sizeof "libhelper.so.1"); },
       ModuleFileState::sound, 0, false},
  };
  for (bool wide : {false, true}) {
    for (const ElfChange& one : changes) {
      SCOPED_TRACE(std::string(one.what) + (wide ? " (64-bit)" : " (32-bit)"));
      // Made anew for each case and width, so that changes do not add up.
      ElfImage image = make_elf(wide, wide ? elf_machine_x86_64 : elf_machine_386, {"libhelper.so.1"});
      one.change(image);
      const ModuleFileFacts facts = read_bytes(image.bytes);
      EXPECT_EQ(facts.format, ModuleFileFormat::elf);
      EXPECT_EQ(facts.state, one.state);
      EXPECT_EQ(facts.dependency_count, one.dependencies);
      EXPECT_EQ(facts.dependencies_complete, one.complete);
      if (one.state == ModuleFileState::headers_damaged) {
        expect_nothing_known(facts);
      }
    }
  }
}

TEST(ModuleFile, RefusesASegmentWhoseEndOverflows) {
  ElfImage image = make_elf(true, elf_machine_x86_64, {});
  // UINT64_MAX + 1 wraps to 0, which would look like a segment ending well inside the file. The
  // sum has to be recognised as overflowing, and the headers count as damaged.
  put_word(image, image.program_headers + elf_p_offset(image), UINT64_MAX);
  put_word(image, image.program_headers + elf_p_filesz(image), 1);
  const ModuleFileFacts facts = read_bytes(image.bytes);
  EXPECT_EQ(facts.state, ModuleFileState::headers_damaged);
  expect_nothing_known(facts);
  put_word(image, image.program_headers + elf_p_filesz(image), 0);  // ends at the last offset: cut short
  EXPECT_EQ(read_bytes(image.bytes).state, ModuleFileState::cut_short);
}

TEST(ModuleFile, TellsAnElfProgramFromASharedObject) {
  ElfImage image = make_elf(true, elf_machine_x86_64, {});
  put16(image.bytes, elf_type_offset(), 2);  // ET_EXEC
  ModuleFileFacts facts = read_bytes(image.bytes);
  EXPECT_EQ(facts.state, ModuleFileState::sound);
  EXPECT_FALSE(facts.is_library);

  // A position-independent program is ET_DYN too; DT_FLAGS_1 tells it
  // (glibc refuses to load one). Other flags leave a library a library.
  for (std::uint64_t flags : {std::uint64_t{0x08000000}, std::uint64_t{0x08000001}, std::uint64_t{0x1}}) {
    SCOPED_TRACE(flags);
    image = make_elf(true, elf_machine_x86_64, {});
    // With no needed names the dynamic section starts with DT_STRTAB, so the second entry is
    // DT_STRSZ. Losing it does no harm here: there are no names to look up, and the list still
    // counts as complete.
    put_word(image, image.dynamic + image.entry_size, 0x6FFFFFFB);  // in place of DT_STRSZ
    put_word(image, image.dynamic + image.entry_size + 8, flags);
    facts = read_bytes(image.bytes);
    // 0x08000000 is the flag for a position-independent program; 0x08000001 has it beside another
    // flag, so the bit must be tested by itself and not the whole value.
    EXPECT_EQ(facts.is_library, (flags & 0x08000000) == 0);
    EXPECT_TRUE(facts.dependencies_complete);
  }
}

TEST(ModuleFile, ReadsAnElfCutAtEveryLength) {
  for (bool wide : {false, true}) {
    const ElfImage image = make_elf(wide, wide ? elf_machine_x86_64 : elf_machine_386, {"libhelper.so.1"});
    // Both program headers must be present before anything is reported.
    const std::size_t table_end = image.program_headers + 2 * image.header_size;
    for (std::size_t length = 0; length <= image.bytes.size(); ++length) {
      SCOPED_TRACE(std::to_string(length) + (wide ? " (64-bit)" : " (32-bit)"));
      const Bytes cut(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      const ModuleFileFacts facts = read_bytes(cut);
      if (length < 4) {
        EXPECT_EQ(facts.format, ModuleFileFormat::none);
        continue;
      }
      EXPECT_EQ(facts.format, ModuleFileFormat::elf);
      if (length < table_end) {
        EXPECT_EQ(facts.state, ModuleFileState::headers_damaged);
        expect_nothing_known(facts);
      } else {
        EXPECT_EQ(facts.state, length < image.bytes.size() ? ModuleFileState::cut_short : ModuleFileState::sound);
        EXPECT_EQ(facts.bits, wide ? 64u : 32u);
        // The name starts at 0x201, behind the string table's leading NUL, and takes 15 bytes, so
        // the list is whole from length 0x210 on.
        EXPECT_EQ(facts.dependencies_complete, length >= 0x201 + sizeof "libhelper.so.1");
      }
    }
  }
}

TEST(ModuleFile, ReadsTheFakeModuleBuiltHere) {
  // The test module as the compiler wrote it: a library for this program,
  // which needs at least the C library (Linux) or KERNEL32.dll (Windows).
  std::FILE* file = std::fopen("fake_p11" USBKEY_MODULE_SUFFIX, "rb");
  // ASSERT leaves the test here, because the reads below need an open file.
  ASSERT_NE(file, nullptr);
  Bytes bytes;
  unsigned char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(file);
  const ModuleFileFacts facts = read_bytes(bytes);
  EXPECT_NE(facts.format, ModuleFileFormat::none);
  EXPECT_EQ(facts.state, ModuleFileState::sound);
  EXPECT_EQ(facts.architecture, platform_program_architecture());
  // The module is built for the same target as this program, so its width equals that of a pointer
  // here.
  EXPECT_EQ(facts.bits, sizeof(void*) * 8);
  EXPECT_TRUE(facts.is_library);
  EXPECT_GT(facts.expected_size, 0u);
  // At most, not equal: a linked file may carry data after the last part its headers load, such as
  // ELF section headers.
  EXPECT_LE(facts.expected_size, bytes.size());
  EXPECT_GT(facts.dependency_count, 0u);
  EXPECT_TRUE(facts.dependencies_complete);
}

}  // namespace
