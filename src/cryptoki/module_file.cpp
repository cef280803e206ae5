#include "cryptoki/module_file.h"

#include <cstring>

namespace {

// PE (Microsoft PE/COFF specification).
constexpr std::uint64_t dos_header_size = 64;
constexpr std::uint64_t dos_new_header_offset = 0x3C;  // e_lfanew
constexpr std::uint64_t coff_header_size = 20;         // after the 4-byte "PE\0\0"
constexpr std::uint32_t pe32_magic = 0x10B;
constexpr std::uint32_t pe32_plus_magic = 0x20B;
constexpr std::uint64_t pe32_directory_count_offset = 92;  // NumberOfRvaAndSizes
constexpr std::uint64_t pe32_plus_directory_count_offset = 108;
constexpr std::uint32_t pe_import_directory = 1;
constexpr std::uint64_t pe_section_header_size = 40;
constexpr std::uint32_t pe_max_sections = 96;  // the loader's own limit
constexpr std::uint64_t pe_import_descriptor_size = 20;
constexpr std::uint32_t pe_max_import_descriptors = 4096;
constexpr std::uint32_t pe_file_dll = 0x2000;

// ELF (System V ABI, generic and processor supplements).
constexpr std::uint64_t elf_ident_size = 16;
constexpr std::uint8_t elf_class_32 = 1;
constexpr std::uint8_t elf_class_64 = 2;
constexpr std::uint8_t elf_data_lsb = 1;
constexpr std::uint8_t elf_data_msb = 2;
constexpr std::uint32_t elf_type_dyn = 3;
constexpr std::uint32_t elf_pt_load = 1;
constexpr std::uint32_t elf_pt_dynamic = 2;
constexpr std::uint64_t elf_dt_null = 0;
constexpr std::uint64_t elf_dt_needed = 1;
constexpr std::uint64_t elf_dt_strtab = 5;
constexpr std::uint64_t elf_dt_strsz = 10;
constexpr std::uint64_t elf_dt_flags_1 = 0x6FFFFFFB;
constexpr std::uint64_t elf_df_1_pie = 0x08000000;  // a program built position-independent, not a library
constexpr std::uint32_t elf_max_program_headers = 4096;
constexpr std::uint32_t elf_max_load_segments = 64;
constexpr std::uint32_t elf_max_dynamic_entries = 4096;

struct MachineName {
  std::uint32_t value;
  CpuArchitecture architecture;
};

constexpr MachineName pe_machines[] = {
    {0x014C, CpuArchitecture::x86},
    {0x8664, CpuArchitecture::x64},
    {0x01C4, CpuArchitecture::arm},  // ARMNT, Thumb-2
    {0xAA64, CpuArchitecture::arm64},
};

constexpr MachineName elf_machines[] = {
    {3, CpuArchitecture::x86},
    {62, CpuArchitecture::x64},
    {40, CpuArchitecture::arm},
    {183, CpuArchitecture::arm64},
};

template <std::size_t Count>
CpuArchitecture architecture_of(const MachineName (&table)[Count], std::uint32_t machine) {
  for (const MachineName& entry : table) {
    if (entry.value == machine) {
      return entry.architecture;
    }
  }
  return CpuArchitecture::other;
}

// The most bytes one field or piece of a name is read in.
constexpr std::size_t field_read_limit = 256;

// The parts of the file read: two, so that a walk that goes back and forth
// between two places (a table and the names it points to) reads each once.
// A range outside both replaces the one used less recently.
struct Window {
  const ModuleFileSource& source;
  unsigned char (*bytes)[module_file_read_limit];  // two of them
  std::uint64_t start[2];
  std::size_t length[2];
  std::size_t last_used;

  bool holds(std::size_t slot, std::uint64_t offset, std::size_t size) const {
    return offset >= start[slot] && offset - start[slot] <= length[slot] &&
           size <= length[slot] - (offset - start[slot]);
  }

  // `size` bytes at `offset`, both already checked against the file's
  // length, read into a part first when neither holds them.
  bool read(std::uint64_t offset, void* out, std::size_t size) {
    std::size_t slot = holds(0, offset, size) ? 0 : holds(1, offset, size) ? 1 : 2;
    if (slot == 2) {
      slot = 1 - last_used;
      start[slot] = offset - offset % module_file_page_size;
      const std::uint64_t left = source.file_size - start[slot];
      length[slot] = static_cast<std::size_t>(left < module_file_read_limit ? left : module_file_read_limit);
      if (!source.read(source.context, start[slot], bytes[slot], length[slot])) {
        length[slot] = 0;
        return false;
      }
      // The page's start lies less than a page before the offset, and the
      // range, of field_read_limit bytes at most, within the file: it fits.
      if (!holds(slot, offset, size)) {
        return false;
      }
    }
    last_used = slot;
    std::memcpy(out, bytes[slot] + (offset - start[slot]), size);
    return true;
  }
};

// Bounded reads: every range is checked against the file's length here,
// before the window is asked for it.
struct Reader {
  Window& window;
  bool big_endian;

  std::uint64_t file_size() const { return window.source.file_size; }

  bool bytes(std::uint64_t offset, void* out, std::size_t size) const {
    if (size > field_read_limit || offset > file_size() || size > file_size() - offset) {
      return false;
    }
    return window.read(offset, out, size);
  }

  bool unsigned_value(std::uint64_t offset, std::size_t size, std::uint64_t& value) const {
    unsigned char raw[8];
    if (size > sizeof raw || !bytes(offset, raw, size)) {
      return false;
    }
    value = 0;
    for (std::size_t index = 0; index < size; ++index) {
      const std::size_t from = big_endian ? index : size - 1 - index;
      value = (value << 8) | raw[from];
    }
    return true;
  }

  bool u16(std::uint64_t offset, std::uint32_t& value) const {
    std::uint64_t wide = 0;
    const bool read = unsigned_value(offset, 2, wide);
    value = static_cast<std::uint32_t>(wide);
    return read;
  }

  bool u32(std::uint64_t offset, std::uint32_t& value) const {
    std::uint64_t wide = 0;
    const bool read = unsigned_value(offset, 4, wide);
    value = static_cast<std::uint32_t>(wide);
    return read;
  }
};

// offset + size, or false when that overflows.
bool end_of(std::uint64_t offset, std::uint64_t size, std::uint64_t& end) {
  if (size > UINT64_MAX - offset) {
    return false;
  }
  end = offset + size;
  return true;
}

// Copies the NUL-terminated name at `offset` into the next free place of
// `facts`, reading no further than `limit` (the end of its table or
// section). False when the name has no NUL before the limit, the end of the
// file, or the room for a name.
bool take_name(const Reader& reader, std::uint64_t offset, std::uint64_t limit, ModuleFileFacts& facts) {
  char* name = facts.dependencies[facts.dependency_count];
  const std::uint64_t file_size = reader.file_size();
  std::size_t length = 0;
  while (length < module_file_name_capacity) {
    if (offset >= limit || offset >= file_size) {
      return false;
    }
    char piece[32];
    std::uint64_t want = sizeof piece;
    want = want < limit - offset ? want : limit - offset;
    want = want < file_size - offset ? want : file_size - offset;
    want = want < module_file_name_capacity - length ? want : module_file_name_capacity - length;
    if (!reader.bytes(offset, piece, static_cast<std::size_t>(want))) {
      return false;
    }
    for (std::size_t index = 0; index < want; ++index) {
      name[length] = piece[index];
      if (piece[index] == '\0') {
        if (length == 0) {
          return false;
        }
        ++facts.dependency_count;
        return true;
      }
      ++length;
    }
    offset += want;
  }
  return false;
}

// Adds the name at `offset`, or marks the list incomplete. False when the
// list is to end here.
bool add_dependency(const Reader& reader, std::uint64_t offset, std::uint64_t limit, ModuleFileFacts& facts) {
  if (facts.dependency_count == module_file_max_dependencies) {
    facts.dependencies_complete = false;
    return false;
  }
  if (!take_name(reader, offset, limit, facts)) {
    std::memset(facts.dependencies[facts.dependency_count], 0, module_file_name_capacity);
    facts.dependencies_complete = false;
    return false;
  }
  return true;
}

// Where a part of the image lies in memory and in the file: a PE section
// or an ELF loadable segment.
struct Mapping {
  std::uint64_t address;    // RVA or virtual address
  std::uint64_t span;       // its length in memory
  std::uint64_t offset;     // in the file
  std::uint64_t file_size;  // bytes of it in the file; offset + file_size is checked not to overflow
};

// The file offset of `address`, and the end of its part's data in the file.
// False when no part holds it, or it lies where the loader fills zeros.
bool file_offset(const Mapping* mappings, std::uint32_t count, std::uint64_t address, std::uint64_t& offset,
                 std::uint64_t& limit) {
  for (std::uint32_t index = 0; index < count; ++index) {
    const Mapping& mapping = mappings[index];
    if (address < mapping.address || address - mapping.address >= mapping.span) {
      continue;
    }
    const std::uint64_t within = address - mapping.address;
    if (within >= mapping.file_size) {
      return false;
    }
    offset = mapping.offset + within;
    limit = mapping.offset + mapping.file_size;
    return true;
  }
  return false;
}

void read_pe(const Reader& reader, ModuleFileFacts& facts) {
  facts.format = ModuleFileFormat::pe;
  facts.state = ModuleFileState::headers_damaged;
  std::uint32_t new_header = 0;
  std::uint32_t signature = 0;
  if (reader.file_size() < dos_header_size || !reader.u32(dos_new_header_offset, new_header) ||
      !reader.u32(new_header, signature) || signature != 0x00004550) {  // "PE\0\0"
    return;
  }
  const std::uint64_t coff = static_cast<std::uint64_t>(new_header) + 4;
  std::uint32_t machine = 0;
  std::uint32_t section_count = 0;
  std::uint32_t optional_size = 0;
  std::uint32_t characteristics = 0;
  std::uint32_t magic = 0;
  const std::uint64_t optional = coff + coff_header_size;
  if (!reader.u16(coff, machine) || !reader.u16(coff + 2, section_count) || !reader.u16(coff + 16, optional_size) ||
      !reader.u16(coff + 18, characteristics) || optional_size < 2 || !reader.u16(optional, magic)) {
    return;
  }
  const CpuArchitecture architecture = architecture_of(pe_machines, machine);
  const std::uint32_t bits = magic == pe32_magic ? 32 : magic == pe32_plus_magic ? 64 : 0;
  const std::uint32_t machine_bits = architecture_bits(architecture);
  if (bits == 0 || (machine_bits != 0 && machine_bits != bits)) {
    return;
  }
  const std::uint64_t directory_count_offset =
      bits == 32 ? pe32_directory_count_offset : pe32_plus_directory_count_offset;
  std::uint32_t directory_count = 0;
  if (optional_size < directory_count_offset + 4 || !reader.u32(optional + directory_count_offset, directory_count) ||
      section_count > pe_max_sections) {
    return;
  }
  Mapping sections[pe_max_sections];
  const std::uint64_t section_table = optional + optional_size;
  if (section_table + section_count * pe_section_header_size > reader.file_size()) {
    return;  // the whole table, each header to its last field
  }
  std::uint64_t expected_size = 0;
  for (std::uint32_t index = 0; index < section_count; ++index) {
    const std::uint64_t at = section_table + index * pe_section_header_size;
    std::uint32_t virtual_size = 0;
    std::uint32_t address = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
    if (!reader.u32(at + 8, virtual_size) || !reader.u32(at + 12, address) || !reader.u32(at + 16, raw_size) ||
        !reader.u32(at + 20, raw_offset)) {
      return;
    }
    if (raw_size == 0) {
      raw_offset = 0;  // no data in the file, wherever the pointer says
    }
    sections[index] = Mapping{address, virtual_size > raw_size ? virtual_size : raw_size, raw_offset, raw_size};
    const std::uint64_t end = static_cast<std::uint64_t>(raw_offset) + raw_size;
    expected_size = end > expected_size ? end : expected_size;
  }
  facts.architecture = architecture;
  facts.machine = machine;
  facts.bits = bits;
  facts.is_library = (characteristics & pe_file_dll) != 0;
  facts.expected_size = expected_size;
  facts.state = expected_size > reader.file_size() ? ModuleFileState::cut_short : ModuleFileState::sound;
  facts.dependencies_complete = true;

  // The import directory: an RVA and a size in the data directories,
  // descriptors of 20 bytes up to one of zeros, each naming its DLL by RVA.
  const std::uint64_t directories = optional + directory_count_offset + 4;
  std::uint32_t imports_rva = 0;
  std::uint32_t imports_size = 0;
  if (directory_count <= pe_import_directory ||
      optional_size < directory_count_offset + 4 + (pe_import_directory + 1) * 8) {
    return;  // no import directory: nothing imported
  }
  if (!reader.u32(directories + pe_import_directory * 8, imports_rva) ||
      !reader.u32(directories + pe_import_directory * 8 + 4, imports_size)) {
    facts.dependencies_complete = false;
    return;
  }
  if (imports_rva == 0) {
    return;
  }
  std::uint64_t descriptor = 0;
  std::uint64_t descriptors_end = 0;
  if (!file_offset(sections, section_count, imports_rva, descriptor, descriptors_end)) {
    facts.dependencies_complete = false;
    return;
  }
  // The size written in the directory is not what the loader goes by (it
  // reads to the descriptor of zeros); the section's end bounds the walk.
  for (std::uint32_t index = 0; index < pe_max_import_descriptors; ++index, descriptor += pe_import_descriptor_size) {
    unsigned char raw[pe_import_descriptor_size];
    if (descriptor + pe_import_descriptor_size > descriptors_end || !reader.bytes(descriptor, raw, sizeof raw)) {
      facts.dependencies_complete = false;
      return;
    }
    const unsigned char zeros[pe_import_descriptor_size] = {};
    if (std::memcmp(raw, zeros, sizeof raw) == 0) {
      return;
    }
    std::uint32_t name_rva = 0;
    std::uint64_t name = 0;
    std::uint64_t name_limit = 0;
    if (!reader.u32(descriptor + 12, name_rva) || !file_offset(sections, section_count, name_rva, name, name_limit)) {
      facts.dependencies_complete = false;
      return;
    }
    if (!add_dependency(reader, name, name_limit, facts)) {
      return;
    }
  }
  facts.dependencies_complete = false;
}

void read_elf(Window& window, ModuleFileFacts& facts) {
  facts.format = ModuleFileFormat::elf;
  facts.state = ModuleFileState::headers_damaged;
  unsigned char ident[elf_ident_size];
  Reader reader{window, false};
  const std::uint64_t file_size = reader.file_size();
  if (!reader.bytes(0, ident, sizeof ident)) {
    return;
  }
  const std::uint8_t elf_class = ident[4];
  if ((elf_class != elf_class_32 && elf_class != elf_class_64) ||
      (ident[5] != elf_data_lsb && ident[5] != elf_data_msb)) {
    return;
  }
  reader.big_endian = ident[5] == elf_data_msb;
  const bool wide = elf_class == elf_class_64;
  const std::size_t word = wide ? 8 : 4;
  std::uint32_t type = 0;
  std::uint32_t machine = 0;
  std::uint64_t header_table = 0;
  std::uint32_t header_size = 0;
  std::uint32_t header_count = 0;
  if (!reader.u16(16, type) || !reader.u16(18, machine) || !reader.unsigned_value(wide ? 32 : 28, word, header_table) ||
      !reader.u16(wide ? 54 : 42, header_size) || !reader.u16(wide ? 56 : 44, header_count)) {
    return;
  }
  // A program header is 56 bytes (64-bit) or 32 (32-bit); one written
  // shorter is no program header.
  const std::uint32_t least_header_size = wide ? 56 : 32;
  std::uint64_t table_end = 0;
  if (header_count > elf_max_program_headers ||
      (header_count != 0 && (header_size < least_header_size ||
                             !end_of(header_table, static_cast<std::uint64_t>(header_count) * header_size, table_end) ||
                             table_end > file_size))) {
    return;
  }
  Mapping loads[elf_max_load_segments];
  std::uint32_t load_count = 0;
  Mapping dynamic{};
  bool has_dynamic = false;
  std::uint64_t expected_size = 0;
  for (std::uint32_t index = 0; index < header_count; ++index) {
    const std::uint64_t at = header_table + static_cast<std::uint64_t>(index) * header_size;
    std::uint32_t segment_type = 0;
    Mapping segment{};
    // 64-bit: p_type, p_flags, p_offset, p_vaddr, p_paddr, p_filesz;
    // 32-bit: p_type, p_offset, p_vaddr, p_paddr, p_filesz.
    const bool read = reader.u32(at, segment_type) &&
                      reader.unsigned_value(at + (wide ? 8 : 4), word, segment.offset) &&
                      reader.unsigned_value(at + (wide ? 16 : 8), word, segment.address) &&
                      reader.unsigned_value(at + (wide ? 32 : 16), word, segment.file_size);
    segment.span = segment.file_size;
    std::uint64_t end = 0;
    if (!read || !end_of(segment.offset, segment.file_size, end)) {
      return;
    }
    if (segment_type == elf_pt_load) {
      expected_size = end > expected_size ? end : expected_size;
      if (load_count < elf_max_load_segments) {
        loads[load_count++] = segment;
      }
    } else if (segment_type == elf_pt_dynamic && !has_dynamic) {
      dynamic = segment;
      has_dynamic = true;
    }
  }
  facts.architecture = architecture_of(elf_machines, machine);
  facts.machine = machine;
  facts.bits = wide ? 64 : 32;
  facts.is_library = type == elf_type_dyn;
  facts.expected_size = expected_size;
  facts.state = expected_size > file_size ? ModuleFileState::cut_short : ModuleFileState::sound;
  facts.dependencies_complete = true;
  if (!has_dynamic) {
    return;  // statically linked: it needs nothing
  }

  // One pass over the table: the string table's place, and the DT_NEEDED
  // entries' name offsets, resolved after it (DT_STRTAB may come after
  // them). One offset more than can be kept tells that there were more.
  std::uint64_t needed[module_file_max_dependencies + 1];
  std::uint32_t needed_count = 0;
  const std::uint64_t entry_size = 2 * word;
  const std::uint64_t entry_count = dynamic.file_size / entry_size;
  std::uint64_t strings_address = 0;
  std::uint64_t strings_size = 0;
  bool has_strings = false;
  std::uint64_t entries = 0;
  for (; entries < entry_count && entries < elf_max_dynamic_entries; ++entries) {
    std::uint64_t tag = 0;
    std::uint64_t value = 0;
    const std::uint64_t at = dynamic.offset + entries * entry_size;
    if (!reader.unsigned_value(at, word, tag) || !reader.unsigned_value(at + word, word, value)) {
      facts.dependencies_complete = false;
      return;
    }
    if (tag == elf_dt_null) {
      break;
    }
    if (tag == elf_dt_needed) {
      if (needed_count < module_file_max_dependencies + 1) {
        needed[needed_count++] = value;
      }
    } else if (tag == elf_dt_strtab) {
      strings_address = value;
      has_strings = true;
    } else if (tag == elf_dt_strsz) {
      strings_size = value;
    } else if (tag == elf_dt_flags_1 && (value & elf_df_1_pie) != 0) {
      facts.is_library = false;
    }
  }
  if (entries == entry_count || entries == elf_max_dynamic_entries) {
    facts.dependencies_complete = false;  // no DT_NULL where the table ends
  }
  std::uint64_t strings = 0;
  std::uint64_t strings_limit = 0;
  if (has_strings && file_offset(loads, load_count, strings_address, strings, strings_limit) &&
      strings_size < strings_limit - strings) {
    strings_limit = strings + strings_size;
  }
  for (std::uint32_t index = 0; index < needed_count; ++index) {
    const std::uint64_t name = needed[index];
    if (!has_strings || strings_limit == 0 || name >= strings_limit - strings ||
        !add_dependency(reader, strings + name, strings_limit, facts)) {
      facts.dependencies_complete = false;
      return;
    }
  }
}

struct Memory {
  const unsigned char* bytes;
};

bool read_memory(void* context, std::uint64_t offset, void* out, std::size_t size) {
  std::memcpy(out, static_cast<const Memory*>(context)->bytes + offset, size);
  return true;
}

}  // namespace

void read_module_file(const ModuleFileSource& source, ModuleFileFacts& facts) {
  facts.format = ModuleFileFormat::none;
  facts.state = ModuleFileState::headers_damaged;
  facts.architecture = CpuArchitecture::unknown;
  facts.machine = 0;
  facts.bits = 0;
  facts.is_library = false;
  facts.expected_size = 0;
  facts.dependency_count = 0;
  facts.dependencies_complete = false;
  std::memset(facts.dependencies, 0, sizeof facts.dependencies);

  // On the stack, so that reading a file takes nothing from the heap.
  unsigned char window_bytes[2][module_file_read_limit];
  Window window{source, window_bytes, {0, 0}, {0, 0}, 1};
  const Reader reader{window, false};
  unsigned char mark[4] = {};
  if (reader.bytes(0, mark, 4) && std::memcmp(mark, "\x7f" "ELF", 4) == 0) {
    read_elf(window, facts);
  } else if (reader.bytes(0, mark, 2) && mark[0] == 'M' && mark[1] == 'Z') {
    read_pe(reader, facts);
  }
}

void read_module_file_bytes(const unsigned char* bytes, std::size_t size, ModuleFileFacts& facts) {
  Memory memory{bytes};
  const ModuleFileSource source{read_memory, &memory, size};
  read_module_file(source, facts);
}
