// Why a module did not load, found out from the path and the file itself
// before the system's error code is trusted (Windows answers 126 for a
// folder, a missing file and a missing DLL alike): facts only; app/ words
// them for the help desk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/module_file.h"
#include "platform/architecture.h"
#include "platform/heap.h"
#include "platform/heap_text.h"

enum class LoadProblem : std::uint8_t {
  not_there,           // nothing loadable at the path (see NotThere)
  not_a_library,       // a file, but no library this system loads (see NotALibrary)
  wrong_architecture,  // a library built for another processor or width than this program
  missing_dependency,  // a library it needs cannot be found, or (Linux) was found but cannot be used
  other,               // none of the above could be shown: the system's reason stands
  path_too_long,       // the path, or a name in it, is longer than the system takes
};

enum class NotThere : std::uint8_t {
  no_file,     // no such file (for a bare name: in none of the folders searched)
  folder,      // the path names a folder
  unreadable,  // something is there that this program cannot read
};

enum class NotALibrary : std::uint8_t {
  unknown_format,   // neither PE nor ELF
  damaged_headers,  // PE or ELF, but its headers are cut off or impossible
  cut_short,        // sound headers, but the file ends before its last section
  program,          // a program (or an object file), not a shared library
  foreign_format,   // a library of the other system (a PE on Linux, an ELF on Windows)
};

// Every member is written by diagnose_load_failure; those that do not belong
// to `kind` are zero, false or empty. The texts grow on the Heap the
// diagnosis is made with, and go back to it when the diagnosis goes out of
// scope (its texts' own destructors: there is nothing else to release). A
// diagnosis is moved, never copied: a move hands its texts over.
struct LoadDiagnosis {
  explicit LoadDiagnosis(Heap& heap)
      : usual_folder(heap),
        usual_programs_folder(heap),
        other_version(heap),
        dependency_found(heap),
        looked(heap),
        redirected_path(heap),
        message(heap) {}

  LoadProblem kind = LoadProblem::not_there;

  // not_there
  NotThere not_there = NotThere::no_file;
  bool searched = false;  // the path was a bare name; `looked` lists where it was sought

  // not_a_library
  NotALibrary not_a_library = NotALibrary::unknown_format;
  ModuleFileFormat format = ModuleFileFormat::none;  // what the file starts as
  std::uint64_t file_size = 0;                       // cut_short: the file's length
  std::uint64_t expected_size = 0;                   // cut_short: the length its headers call for

  // wrong_architecture (and, for information, the others where the file was read)
  CpuArchitecture module_architecture = CpuArchitecture::unknown;
  std::uint32_t module_bits = 0;     // 32 or 64; 0 when unknown
  std::uint32_t module_machine = 0;  // PE Machine or ELF e_machine, for another processor
  CpuArchitecture program_architecture = CpuArchitecture::unknown;
  std::uint32_t program_bits = 0;
  // Where libraries for this program usually are: the system's folder, and
  // where programs that bring their own are installed; either may be empty.
  HeapText usual_folder;
  HeapText usual_programs_folder;
  HeapText other_version;  // the twin path (System32 for SysWOW64, ...) when a file is there

  // missing_dependency: the library missing, or (Windows) found only in a
  // build of another width than this program's (then `dependency_found`
  // names the file, `dependency_architecture` and `dependency_bits` say what
  // it is, and `looked` is empty). A name as the module file names it: the
  // reader's bound on such a name (module_file_name_capacity,
  // cryptoki/module_file.h) is its room here too, so it is never cut.
  char dependency[module_file_name_capacity] = {};
  // Windows: the library of the module's that needs `dependency`, when
  // the module itself does not: all the module's own were found, and one of
  // them, beside the module or in the module's search path, needs it. Empty
  // when the module needs it. A name as `dependency` is.
  char needed_by[module_file_name_capacity] = {};
  HeapText dependency_found;
  CpuArchitecture dependency_architecture = CpuArchitecture::unknown;
  std::uint32_t dependency_bits = 0;

  // not_there for a bare name, missing_dependency on Windows: the folders
  // searched, "; " between them
  HeapText looked;

  // Any kind: a 32-bit program on 64-bit Windows asked for a path in
  // System32 and the system used this one in SysWOW64 instead.
  bool redirected = false;
  HeapText redirected_path;

  // Any kind: the system's own text for the code (Windows, FormatMessage);
  // empty where the system has none (elsewhere the loader's reason is the
  // whole text). The lines show it for `other`.
  HeapText message;

  // The heap refused an allocation while the diagnosis was made: nothing it
  // had found out is kept, since a search cut short may have missed what it
  // looked for. `kind` is then `other`, every text is empty and every other
  // member zero, but for the program's architecture and bits: the system's
  // reason stands alone.
  bool heap_refused = false;
};

// Works out why `path` (as handed to the loader) did not load. `system_text`
// is the loader's reason (the dlerror() text; empty on Windows) and `code`
// its error code (0 where there is none). Reads the path's file headers, and
// on Windows looks for the DLLs it imports where the loader would, and when
// all are there, for the DLLs that those of them that are not the system's
// own import; never loads or runs anything. Its texts, and the paths it
// keeps on the way, take their room from `heap`: when the heap refuses, the
// diagnosis is the one heap_refused describes.
LoadDiagnosis diagnose_load_failure(Heap& heap, const char* path, const char* system_text, std::uint32_t code);

// Whether `path` may be handed to the system's loader at all: false when
// the file the loader would take (for a bare name, the first found where it
// searches) is a library of this system's format whose headers call for more
// bytes than it holds, on a system whose loader maps such a file without
// checking its length (platform_loader_checks_length). glibc's dlopen maps
// the missing part, and the process dies of SIGBUS when it is touched.
// Reads the file's headers only; true for anything it cannot read or that is
// not cut short, which the loader then refuses or takes itself. A bare
// name's search takes its room from `heap`: when it refuses, the file is
// not known and the answer is true, as for a file that cannot be read. The
// file may still change between this look and the load.
bool safe_to_load(Heap& heap, const char* path);
