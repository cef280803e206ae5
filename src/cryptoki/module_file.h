// What a module file's own headers say: whether it is a PE or an ELF shared
// library at all, the processor it is built for, whether it is whole, and
// the libraries it needs. The file is outside input: it is only read, through
// a window of its first pages that moves only where an offset points beyond
// it, and every offset, size and count it holds is checked against the
// file's length before it is used. Nothing is mapped or run, and nothing here
// touches the system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/architecture.h"

// Reads `size` bytes at `offset` into `out`; true when all of them were
// read. The reader only asks for ranges that lie within `file_size`, never
// more than module_file_read_limit bytes at once.
struct ModuleFileSource {
  bool (*read)(void* context, std::uint64_t offset, void* out, std::size_t size);
  void* context;
  std::uint64_t file_size;
};

// The reads' size: the file's first 64 KiB, where a library's headers,
// section table and (most often) import table lie, come in one read; a
// range beyond them is read with the 64 KiB from the page that holds its
// start. Two such parts are kept at a time.
inline constexpr std::size_t module_file_read_limit = 65536;
inline constexpr std::size_t module_file_page_size = 4096;

// The libraries kept, and the room for each name with its NUL.
inline constexpr std::uint32_t module_file_max_dependencies = 16;
inline constexpr std::size_t module_file_name_capacity = 128;

enum class ModuleFileFormat : std::uint8_t {
  none,  // neither: no "MZ" or "\x7fELF" at the start (a text file, an empty file)
  pe,    // Windows PE (an "MZ" header)
  elf,   // ELF
};

enum class ModuleFileState : std::uint8_t {
  // The headers are whole and every section (PE) or loadable segment (ELF)
  // lies within the file.
  sound,
  // The format's mark is there but the headers that name the processor are
  // cut off or impossible (a PE header past the end, an unknown ELF class,
  // a section table that does not fit): nothing past `format` is known.
  headers_damaged,
  // The headers are sound, but a section or loadable segment reaches past
  // the end: the file was cut short (`expected_size` says how long it
  // should be). Architecture and dependencies are known as far as read.
  cut_short,
};

// For a file of format none, state is headers_damaged and nothing past the
// format is known.
struct ModuleFileFacts {
  ModuleFileFormat format;
  ModuleFileState state;
  CpuArchitecture architecture;  // unknown unless the headers were read
  std::uint32_t machine;         // PE Machine or ELF e_machine as written
  std::uint32_t bits;            // 32 or 64: PE32 or PE32+, ELF class; 0 when unknown
  bool is_library;               // PE: IMAGE_FILE_DLL set; ELF: e_type ET_DYN, DF_1_PIE not set
  std::uint64_t expected_size;   // end of the furthest section or segment; 0 when unknown
  // The DLLs a PE imports (its import directory, in order) or the libraries
  // an ELF names in DT_NEEDED, in order, each NUL-terminated.
  std::uint32_t dependency_count;
  // False when the table could not be read to its end (cut, an offset out of
  // the file, a name without its NUL within the room above), or held more
  // than module_file_max_dependencies: the names kept are then the first ones.
  bool dependencies_complete;
  char dependencies[module_file_max_dependencies][module_file_name_capacity];
};

// Reads the headers through `source` and fills `facts` entirely (every
// member is written, whatever the file holds). A read that fails is treated
// as the end of the file at that point.
void read_module_file(const ModuleFileSource& source, ModuleFileFacts& facts);

// The same over `size` bytes in memory.
void read_module_file_bytes(const unsigned char* bytes, std::size_t size, ModuleFileFacts& facts);
