#include "cryptoki/load_diagnosis.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/heap.h"
#include "platform/heap_text.h"
#include "platform/library_files.h"

namespace {

bool read_from_file(void* context, std::uint64_t offset, void* out, std::size_t size) {
  return platform_read_file_at(static_cast<PlatformFile>(context), offset, out, size);
}

// Reads the headers of the file at `path` into `facts`, and its length into
// `size`; false, with `facts` untouched, when it cannot be opened.
bool read_file_facts(const char* path, ModuleFileFacts& facts, std::uint64_t& size) {
  const FileGuard file(platform_open_file(path, size));
  if (file.file == nullptr) {
    return false;
  }
  read_module_file(ModuleFileSource{read_from_file, file.file, size}, facts);
  return true;
}

void copy_name(char (&to)[module_file_name_capacity], const char* from) {
  std::snprintf(to, sizeof to, "%s", from);
}

// True when the loader's reason is about `dependency` itself: dlerror()
// begins with the name of the library it could not open, or the path of
// the one it found but could not use ("/usr/lib/libx.so.1: wrong ELF
// class: ELFCLASS32", "...: undefined symbol: f", "...: version `X' not
// found"), then a colon. More colons follow, and a folder of the path may
// hold one: the text before each colon is tried.
bool reason_names(const char* system_text, const char* dependency) {
  const std::size_t length = std::strlen(dependency);
  for (const char* colon = std::strchr(system_text, ':'); colon != nullptr; colon = std::strchr(colon + 1, ':')) {
    const auto before = static_cast<std::size_t>(colon - system_text);
    if (before < length) {
      continue;
    }
    const char* name = colon - length;
    if (std::strncmp(name, dependency, length) == 0 && (before == length || name[-1] == '/')) {
      return true;
    }
  }
  return false;
}

bool same_format(ModuleFileFormat format, PlatformLibraryFormat native) {
  return (format == ModuleFileFormat::pe && native == PlatformLibraryFormat::pe) ||
         (format == ModuleFileFormat::elf && native == PlatformLibraryFormat::elf);
}

// Whether the DLL at `path` is one this program can use: false for a PE of
// another processor or width (the loader passes over it as it searches),
// true for anything else (a file it cannot use for another reason fails the
// load on its own, and the system's code says so).
bool fits_program(void* context, const char* path) {
  const auto& diagnosis = *static_cast<const LoadDiagnosis*>(context);
  std::uint64_t size = 0;
  ModuleFileFacts facts;
  if (!read_file_facts(path, facts, size)) {
    return true;
  }
  return facts.format != ModuleFileFormat::pe || facts.state == ModuleFileState::headers_damaged ||
         (facts.architecture == diagnosis.program_architecture && facts.bits == diagnosis.program_bits);
}

// Looks for `name`, needed by `needed_by` (null: by the module itself), as
// the loader would (`beside` as for platform_find_library): true when it is
// missing or there only in another width, with the diagnosis saying so, or
// when the heap refused the search or `found` room (heap_refused set); else
// false, with its path appended to `found` (unless null), its NUL included,
// and whether it is the system's own.
bool dependency_missing(Heap& heap, const char* name, const char* needed_by, const char* beside,
                        LoadDiagnosis& diagnosis, HeapText* found, bool& own) {
  LibrarySearch search(heap);
  search.accept = fits_program;
  search.context = &diagnosis;
  const bool there = platform_find_library(name, beside, search);
  if (!library_search_ok(search)) {
    diagnosis.heap_refused = true;
    return true;
  }
  if (there) {
    own = search.own;
    if (found != nullptr) {
      heap_text_append(*found, heap_text_string(search.found), search.found.length + 1);
    }
    if (found != nullptr && !heap_text_ok(*found)) {
      diagnosis.heap_refused = true;
      return true;
    }
    return false;
  }
  copy_name(diagnosis.dependency, name);
  copy_name(diagnosis.needed_by, needed_by != nullptr ? needed_by : "");
  diagnosis.dependency_found = std::move(search.refused);
  if (diagnosis.dependency_found.length == 0) {
    diagnosis.looked = std::move(search.looked);
    return true;
  }
  // There, but of another width: where it was searched is beside the point.
  heap_text_clear(diagnosis.looked);
  std::uint64_t size = 0;
  ModuleFileFacts facts;
  if (read_file_facts(heap_text_string(diagnosis.dependency_found), facts, size)) {
    diagnosis.dependency_architecture = facts.architecture;
    diagnosis.dependency_bits = facts.bits;
  }
  return true;
}

// The first library the module needs that the system will not find. A
// module loaded by its path has its DLLs looked for beside it first
// (`beside`, as the loader asks); one loaded by its bare name, null. On
// Windows, when the module's own DLLs are all there, the DLLs of each of
// them that is not the system's own are looked for too, the same way (the
// loader searches for the whole tree as for the module's own). True too,
// with heap_refused set, when the heap refused room.
bool find_missing_dependency(Heap& heap, const ModuleFileFacts& facts, const char* beside, const char* system_text,
                             LoadDiagnosis& diagnosis) {
  if (platform_library_format() != PlatformLibraryFormat::pe) {
    for (std::uint32_t index = 0; index < facts.dependency_count; ++index) {
      if (reason_names(system_text, facts.dependencies[index])) {
        copy_name(diagnosis.dependency, facts.dependencies[index]);
        return true;
      }
    }
    return false;
  }
  // Where each was found, one path after the other with its NUL, and where
  // each one's path starts.
  HeapText found(heap);
  std::size_t starts[module_file_max_dependencies] = {};
  bool deeper[module_file_max_dependencies] = {};
  for (std::uint32_t index = 0; index < facts.dependency_count; ++index) {
    bool own = false;
    starts[index] = found.length;
    if (dependency_missing(heap, facts.dependencies[index], nullptr, beside, diagnosis, &found, own)) {
      return true;
    }
    deeper[index] = !own;
  }
  for (std::uint32_t index = 0; index < facts.dependency_count; ++index) {
    if (!deeper[index]) {
      continue;
    }
    std::uint64_t size = 0;
    ModuleFileFacts inner;
    if (!read_file_facts(heap_text_string(found) + starts[index], inner, size)) {
      continue;
    }
    for (std::uint32_t below = 0; below < inner.dependency_count; ++below) {
      bool own = false;
      if (dependency_missing(heap, inner.dependencies[below], facts.dependencies[index], beside, diagnosis, nullptr,
                             own)) {
        return true;
      }
    }
  }
  return false;
}

// The file the loader takes for `path`: the path itself when it names a
// folder, or for a bare name the first file the system's search finds,
// whose path `search` keeps (and where it looked). Null when an empty path
// or a bare name names none, or when the heap refused the search room
// (library_search_ok(search) false).
const char* file_the_loader_takes(const char* path, LibrarySearch& search) {
  if (path[0] == '\0') {
    return nullptr;
  }
  if (platform_path_has_folder(path)) {
    return path;
  }
  return platform_find_library(path, nullptr, search) ? heap_text_string(search.found) : nullptr;
}

// `path` is the file the loader took: the one given, or the one its search
// found for a bare name (`by_name`).
void diagnose_file(Heap& heap, const char* path, bool by_name, const char* system_text, LoadDiagnosis& diagnosis) {
  std::uint64_t size = 0;
  const FileGuard file(platform_open_file(path, size));
  if (file.file == nullptr) {
    diagnosis.kind = LoadProblem::not_there;
    diagnosis.not_there = NotThere::unreadable;
    return;
  }
  ModuleFileFacts facts;
  const ModuleFileSource source{read_from_file, file.file, size};
  read_module_file(source, facts);
  diagnosis.format = facts.format;
  diagnosis.file_size = size;
  diagnosis.expected_size = facts.expected_size;
  diagnosis.module_architecture = facts.architecture;
  diagnosis.module_bits = facts.bits;
  diagnosis.module_machine = facts.machine;

  diagnosis.kind = LoadProblem::not_a_library;
  if (facts.format == ModuleFileFormat::none) {
    diagnosis.not_a_library = NotALibrary::unknown_format;
  } else if (!same_format(facts.format, platform_library_format())) {
    diagnosis.not_a_library = NotALibrary::foreign_format;
  } else if (facts.state == ModuleFileState::headers_damaged) {
    diagnosis.not_a_library = NotALibrary::damaged_headers;
  } else if (facts.state == ModuleFileState::cut_short) {
    diagnosis.not_a_library = NotALibrary::cut_short;
  } else if (facts.architecture != diagnosis.program_architecture || facts.bits != diagnosis.program_bits) {
    diagnosis.kind = LoadProblem::wrong_architecture;
    platform_usual_library_folders(diagnosis.program_architecture, diagnosis.usual_folder,
                                   diagnosis.usual_programs_folder);
    std::uint64_t twin_size = 0;
    if (platform_twin_library_path(path, facts.architecture, diagnosis.program_architecture,
                                   diagnosis.other_version) &&
        heap_text_ok(diagnosis.other_version) &&
        platform_path_kind(heap_text_string(diagnosis.other_version), twin_size) != PathKind::file) {
      heap_text_clear(diagnosis.other_version);
    }
  } else if (!facts.is_library) {
    diagnosis.not_a_library = NotALibrary::program;
  } else if (find_missing_dependency(heap, facts, by_name ? nullptr : path, system_text, diagnosis)) {
    diagnosis.kind = LoadProblem::missing_dependency;
  } else {
    diagnosis.kind = LoadProblem::other;
  }
}

void diagnose(Heap& heap, const char* path, const char* system_text, std::uint32_t code, LoadDiagnosis& diagnosis) {
  diagnosis.program_architecture = platform_program_architecture();
  diagnosis.program_bits = architecture_bits(diagnosis.program_architecture);
  diagnosis.kind = LoadProblem::not_there;
  diagnosis.not_there = NotThere::no_file;
  if (code != 0) {
    platform_error_message(code, path, diagnosis.message);
  }
  // Too long for the system is told before anything else: whatever is or is
  // not at that path, the system cannot be asked about it. A bare name is
  // asked of the current folder, as any folder the search goes through.
  std::uint64_t size = 0;
  if (platform_code_means_too_long(code) || platform_path_kind(path, size) == PathKind::too_long) {
    diagnosis.kind = LoadProblem::path_too_long;
    return;
  }
  diagnosis.searched = path[0] != '\0' && !platform_path_has_folder(path);
  LibrarySearch search(heap);
  const char* used = file_the_loader_takes(path, search);
  if (!library_search_ok(search)) {
    diagnosis.heap_refused = true;
    return;
  }
  diagnosis.looked = std::move(search.looked);
  if (used == nullptr) {
    return;
  }
  const bool by_name = diagnosis.searched;
  diagnosis.redirected = platform_path_redirected(used, diagnosis.redirected_path);
  const PathKind kind = platform_path_kind(used, size);
  if (kind == PathKind::too_long) {
    diagnosis.kind = LoadProblem::path_too_long;
    diagnosis.searched = false;
    heap_text_clear(diagnosis.looked);
    return;
  }
  if (kind != PathKind::file) {
    diagnosis.not_there = kind == PathKind::folder       ? NotThere::folder
                          : kind == PathKind::unreadable ? NotThere::unreadable
                                                         : NotThere::no_file;
    return;
  }
  diagnosis.searched = false;
  heap_text_clear(diagnosis.looked);
  diagnose_file(heap, used, by_name, system_text, diagnosis);
}

// Whether every text of `diagnosis` got all the room it asked for.
bool texts_whole(const LoadDiagnosis& diagnosis) {
  for (const HeapText* text : {&diagnosis.usual_folder, &diagnosis.usual_programs_folder, &diagnosis.other_version,
                               &diagnosis.dependency_found, &diagnosis.looked, &diagnosis.redirected_path,
                               &diagnosis.message}) {
    if (!heap_text_ok(*text)) {
      return false;
    }
  }
  return true;
}

}  // namespace

LoadDiagnosis diagnose_load_failure(Heap& heap, const char* path, const char* system_text, std::uint32_t code) {
  LoadDiagnosis diagnosis(heap);
  diagnose(heap, path, system_text, code, diagnosis);
  if (!diagnosis.heap_refused && texts_whole(diagnosis)) {
    return diagnosis;
  }
  LoadDiagnosis refused(heap);
  refused.kind = LoadProblem::other;
  refused.program_architecture = diagnosis.program_architecture;
  refused.program_bits = diagnosis.program_bits;
  refused.heap_refused = true;
  return refused;
}

bool safe_to_load(Heap& heap, const char* path) {
  if (platform_loader_checks_length()) {
    return true;
  }
  LibrarySearch search(heap);
  const char* used = file_the_loader_takes(path, search);
  if (used == nullptr) {
    return true;
  }
  std::uint64_t size = 0;
  ModuleFileFacts facts;
  if (!read_file_facts(used, facts, size)) {
    return true;
  }
  return !(same_format(facts.format, platform_library_format()) && facts.state == ModuleFileState::cut_short);
}
