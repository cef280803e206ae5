#include "cryptoki/load_diagnosis.h"

#include <cstdio>
#include <cstring>

#include "platform/heap.h"
#include "platform/library_files.h"

namespace {

// Linux's PATH_MAX, with its NUL; Windows takes fewer.
constexpr std::size_t longest_path = 4096;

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

void copy_text(char* to, std::size_t size, const char* from) {
  std::snprintf(to, size, "%s", from);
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
// missing or there only in another width, with the diagnosis saying so;
// else false, with its path in `found` and whether it is the system's own.
bool dependency_missing(const char* name, const char* needed_by, const char* beside, LoadDiagnosis& diagnosis,
                        char* found, std::size_t found_size, bool& own) {
  LibrarySearch search{fits_program, &diagnosis, found, found_size,
                       diagnosis.dependency_found, sizeof diagnosis.dependency_found,
                       diagnosis.looked, sizeof diagnosis.looked, false};
  if (platform_search_library(name, beside, search)) {
    own = search.own;
    diagnosis.dependency_found[0] = '\0';
    diagnosis.looked[0] = '\0';
    return false;
  }
  copy_text(diagnosis.dependency, sizeof diagnosis.dependency, name);
  copy_text(diagnosis.needed_by, sizeof diagnosis.needed_by, needed_by != nullptr ? needed_by : "");
  if (diagnosis.dependency_found[0] != '\0') {
    // There, but of another width: where it was searched is beside the point.
    diagnosis.looked[0] = '\0';
    std::uint64_t size = 0;
    ModuleFileFacts facts;
    if (read_file_facts(diagnosis.dependency_found, facts, size)) {
      diagnosis.dependency_architecture = facts.architecture;
      diagnosis.dependency_bits = facts.bits;
    }
  }
  return true;
}

// The first library the module needs that the system will not find. A
// module loaded by its path has its DLLs looked for beside it first
// (`beside`, as the loader asks); one loaded by its bare name, null. On
// Windows, when the module's own DLLs are all there, the DLLs of each of
// them that is not the system's own are looked for too, the same way (the
// loader searches for the whole tree as for the module's own).
bool find_missing_dependency(Heap& heap, const ModuleFileFacts& facts, const char* beside, const char* system_text,
                             LoadDiagnosis& diagnosis) {
  if (platform_library_format() != PlatformLibraryFormat::pe) {
    for (std::uint32_t index = 0; index < facts.dependency_count; ++index) {
      if (reason_names(system_text, facts.dependencies[index])) {
        copy_text(diagnosis.dependency, sizeof diagnosis.dependency, facts.dependencies[index]);
        return true;
      }
    }
    return false;
  }
  // Where each was found; without the room, the module's own are still
  // looked for.
  const HeapBlock block(heap, heap.alloc_array(module_file_max_dependencies, longest_path));
  auto* found = static_cast<char*>(block.block);
  char one_found[longest_path];
  bool deeper[module_file_max_dependencies] = {};
  for (std::uint32_t index = 0; index < facts.dependency_count; ++index) {
    bool own = false;
    char* path = found != nullptr ? found + index * longest_path : one_found;
    if (dependency_missing(facts.dependencies[index], nullptr, beside, diagnosis, path, longest_path, own)) {
      return true;
    }
    deeper[index] = !own && found != nullptr;
  }
  for (std::uint32_t index = 0; index < facts.dependency_count; ++index) {
    if (!deeper[index]) {
      continue;
    }
    std::uint64_t size = 0;
    ModuleFileFacts inner;
    if (!read_file_facts(found + index * longest_path, inner, size)) {
      continue;
    }
    for (std::uint32_t below = 0; below < inner.dependency_count; ++below) {
      char ignored[longest_path];
      bool own = false;
      if (dependency_missing(inner.dependencies[below], facts.dependencies[index], beside, diagnosis, ignored,
                             sizeof ignored, own)) {
        return true;
      }
    }
  }
  return false;
}

// The file the loader takes for `path`: the path itself when it names a
// folder, or for a bare name the first file the system's search finds,
// written into `used` (`looked` lists where it looked). Null when an empty
// path or a bare name names none.
const char* file_the_loader_takes(const char* path, char* used, std::size_t size, char* looked,
                                  std::size_t looked_size) {
  if (path[0] == '\0') {
    return nullptr;
  }
  if (platform_path_has_folder(path)) {
    return path;
  }
  return platform_find_library(path, nullptr, used, size, looked, looked_size) ? used : nullptr;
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
                                   sizeof diagnosis.usual_folder, diagnosis.usual_programs_folder,
                                   sizeof diagnosis.usual_programs_folder);
    std::uint64_t twin_size = 0;
    if (platform_twin_library_path(path, facts.architecture, diagnosis.program_architecture, diagnosis.other_version,
                                   sizeof diagnosis.other_version) &&
        platform_path_kind(diagnosis.other_version, twin_size) != PathKind::file) {
      diagnosis.other_version[0] = '\0';
    }
  } else if (!facts.is_library) {
    diagnosis.not_a_library = NotALibrary::program;
  } else if (find_missing_dependency(heap, facts, by_name ? nullptr : path, system_text, diagnosis)) {
    diagnosis.kind = LoadProblem::missing_dependency;
  } else {
    diagnosis.kind = LoadProblem::other;
  }
}

}  // namespace

void diagnose_load_failure(Heap& heap, const char* path, const char* system_text, std::uint32_t code,
                           LoadDiagnosis& diagnosis) {
  std::memset(&diagnosis, 0, sizeof diagnosis);
  diagnosis.program_architecture = platform_program_architecture();
  diagnosis.program_bits = architecture_bits(diagnosis.program_architecture);
  diagnosis.kind = LoadProblem::not_there;
  diagnosis.not_there = NotThere::no_file;
  if (code != 0) {
    platform_error_message(code, path, diagnosis.message, sizeof diagnosis.message);
  }
  // Too long for the system is told before anything else: whatever is or is
  // not at that path, the system cannot be asked about it. A bare name is
  // asked of the current folder, as any folder the search goes through.
  std::uint64_t size = 0;
  if (platform_code_means_too_long(code) || platform_path_kind(path, size) == PathKind::too_long) {
    diagnosis.kind = LoadProblem::path_too_long;
    return;
  }
  char found[longest_path];
  diagnosis.searched = path[0] != '\0' && !platform_path_has_folder(path);
  const char* used = file_the_loader_takes(path, found, sizeof found, diagnosis.looked, sizeof diagnosis.looked);
  if (used == nullptr) {
    return;
  }
  const bool by_name = diagnosis.searched;
  diagnosis.redirected = platform_path_redirected(used, diagnosis.redirected_path, sizeof diagnosis.redirected_path);
  const PathKind kind = platform_path_kind(used, size);
  if (kind == PathKind::too_long) {
    diagnosis.kind = LoadProblem::path_too_long;
    diagnosis.searched = false;
    diagnosis.looked[0] = '\0';
    return;
  }
  if (kind != PathKind::file) {
    diagnosis.not_there = kind == PathKind::folder       ? NotThere::folder
                          : kind == PathKind::unreadable ? NotThere::unreadable
                                                         : NotThere::no_file;
    return;
  }
  diagnosis.searched = false;
  diagnosis.looked[0] = '\0';
  diagnose_file(heap, used, by_name, system_text, diagnosis);
}

bool safe_to_load(const char* path) {
  if (platform_loader_checks_length()) {
    return true;
  }
  char found[longest_path];
  const char* used = file_the_loader_takes(path, found, sizeof found, nullptr, 0);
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
