// The files behind a library that would not load, as the system sees them:
// what a path names, bounded reads of a file, where the system looks for a
// library, and the folders vendors keep one architecture's libraries in.
// Used to find out why a load failed; nothing here loads anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/architecture.h"
#include "platform/heap_text.h"

enum class PathKind : std::uint8_t {
  missing,     // no file or folder by that name (nor a folder on the way)
  folder,      // a folder
  unreadable,  // something is there but cannot be opened for reading (no right, locked, a device)
  file,        // a file this program can open for reading
  too_long,    // the path, or a name in it, is longer than the system takes (ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE)
};

// What `path` names, with the file's size in `size` for a file (0 otherwise).
PathKind platform_path_kind(const char* path, std::uint64_t& size);

// A file opened for reading; null when none is open.
using PlatformFile = void*;

// Opens `path` for reading and gives its size; null when it cannot.
PlatformFile platform_open_file(const char* path, std::uint64_t& size);

// Reads exactly `size` bytes at `offset`; false when fewer could be read.
bool platform_read_file_at(PlatformFile file, std::uint64_t offset, void* out, std::size_t size);

// Closes a file from platform_open_file; null is accepted and ignored.
void platform_close_file(PlatformFile file);

// Holds an open file and closes it when it goes out of scope.
struct FileGuard {
  PlatformFile file;

  explicit FileGuard(PlatformFile opened) : file(opened) {}
  ~FileGuard() { platform_close_file(file); }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
};

// The kind of library this system's loader takes.
enum class PlatformLibraryFormat : std::uint8_t { pe, elf };
PlatformLibraryFormat platform_library_format();

// Whether the system's loader copes with a library file that is shorter
// than its headers say. Windows refuses it (ERROR_BAD_EXE_FORMAT; Wine takes
// one that lacks only the end of its last section, the rest zero-filled);
// glibc's dlopen maps the missing part as it is, and the process dies of
// SIGBUS when the loader or the library touches it.
bool platform_loader_checks_length();

// The environment variable whose folders the loader searches for libraries
// named without a folder: "PATH" or "LD_LIBRARY_PATH".
const char* platform_library_path_variable();

// True when `path` names a folder as well as a file name (it holds a path
// separator, or on Windows a drive), so that the system takes it as it is
// rather than searching for it.
bool platform_path_has_folder(const char* path);

// The system's own text for an error code of a library load (Windows:
// FormatMessage in the user's language, without its line end), in UTF-8, in
// `text` (emptied first), with `insert` (the module's path) in place of its
// "%1". False, with `text` empty, where the system has no such text
// (elsewhere the load's reason is the whole text) or knows none for the
// code; false too when `text` was refused room (it is then failed).
bool platform_error_message(std::uint32_t code, const char* insert, HeapText& text);

// Whether a load's error code says that the path is longer than the system
// takes (Windows: ERROR_FILENAME_EXCED_RANGE). False elsewhere, where a
// load has no code.
bool platform_code_means_too_long(std::uint32_t code);

// True when this is a 32-bit program on 64-bit Windows and `path` lies in
// the System32 folder, which the system then silently swaps for SysWOW64:
// `redirected` (emptied first) receives the path the system really used,
// unless it was refused room (it is then failed). False elsewhere, with
// `redirected` empty.
bool platform_path_redirected(const char* path, HeapText& redirected);

// What platform_find_library is given and finds. Its three texts grow on
// the one Heap it is made with.
struct LibrarySearch {
  explicit LibrarySearch(Heap& heap) : found(heap), refused(heap), looked(heap) {}

  // Takes a file found, or refuses it (a DLL of another width, which the
  // loader passes over): the search then goes on. Null: every file is taken.
  bool (*accept)(void* context, const char* path) = nullptr;
  void* context = nullptr;
  HeapText found;    // the path of the file taken; empty when none was
  HeapText refused;  // the first file refused; empty when none was
  // The folders searched, in order, "; " between them, each once (compared
  // as the system compares names).
  HeapText looked;
  // Set by the search: what was found is the system's own (Windows: a DLL
  // already loaded, an API set, or one in the system's folders).
  bool own = false;
};

// False when the heap refused one of the search's texts room: the search
// stopped there, and what it found or did not find says nothing.
inline bool library_search_ok(const LibrarySearch& search) {
  return heap_text_ok(search.found) && heap_text_ok(search.refused) && heap_text_ok(search.looked);
}

// Looks for the library `name` (a file name without a folder) where the
// system's loader would, filling `search` (its texts emptied first). On
// Windows a DLL already loaded in this process and the system's API sets
// (api-ms-*, ext-ms-*) are found first, then:
// - `beside` null: as for a module loaded by its bare name, or a DLL that
//   such a module imports (Windows: the program's folder, the system
//   folders, the current folder, PATH; elsewhere LD_LIBRARY_PATH and the
//   usual library folders);
// - `beside` a module's path: as for a DLL that a module loaded by its path
//   imports (Windows: the module's folder, the system folders, the current
//   folder, PATH).
// Returns true when a file was found that `search.accept` takes, with its
// path in `search.found` (the name alone for a DLL already loaded or an API
// set). False when none was, or when the heap refused room
// (library_search_ok is then false).
bool platform_find_library(const char* name, const char* beside, LibrarySearch& search);

// Where libraries built for `architecture` usually sit on this system: the
// system's folder for them (64-bit Windows, x86: C:\Windows\SysWOW64;
// 32-bit Windows keeps them in System32; elsewhere the multiarch folder),
// and where programs that bring their own are installed (C:\Program Files
// (x86); empty where the system has no such folder), each written into its
// text (emptied first). False, with both empty, when the system keeps no
// folder of its own for that architecture; true with a text failed when
// the heap refused it room.
bool platform_usual_library_folders(CpuArchitecture architecture, HeapText& library_folder,
                                    HeapText& programs_folder);

// When `path` runs through a folder that holds `from`'s libraries and has a
// twin for `to`'s (System32 and SysWOW64, Program Files and Program Files
// (x86); the multiarch folders elsewhere), writes `path` with the twin in
// its place into `twin` (emptied first) and returns true; `twin` is failed
// when the heap refused it room. False otherwise, `twin` empty.
bool platform_twin_library_path(const char* path, CpuArchitecture from, CpuArchitecture to, HeapText& twin);
