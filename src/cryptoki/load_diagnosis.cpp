#include "cryptoki/load_diagnosis.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/heap.h"
#include "platform/library_files.h"

namespace {

struct Name {
  std::uint8_t value;
  const char* text;
};

template <typename Enum, std::size_t Count>
const char* name_of(const Name (&table)[Count], Enum value) {
  for (const Name& entry : table) {
    if (entry.value == static_cast<std::uint8_t>(value)) {
      return entry.text;
    }
  }
  return "unknown";
}

constexpr Name problem_names[] = {
    {static_cast<std::uint8_t>(LoadProblem::not_there), "not-there"},
    {static_cast<std::uint8_t>(LoadProblem::not_a_library), "not-a-library"},
    {static_cast<std::uint8_t>(LoadProblem::wrong_architecture), "wrong-architecture"},
    {static_cast<std::uint8_t>(LoadProblem::missing_dependency), "missing-dependency"},
    {static_cast<std::uint8_t>(LoadProblem::other), "other"},
    {static_cast<std::uint8_t>(LoadProblem::path_too_long), "path-too-long"},
};

constexpr Name not_there_names[] = {
    {static_cast<std::uint8_t>(NotThere::no_file), "no-file"},
    {static_cast<std::uint8_t>(NotThere::folder), "folder"},
    {static_cast<std::uint8_t>(NotThere::unreadable), "unreadable"},
};

constexpr Name not_a_library_names[] = {
    {static_cast<std::uint8_t>(NotALibrary::unknown_format), "unknown-format"},
    {static_cast<std::uint8_t>(NotALibrary::damaged_headers), "damaged-headers"},
    {static_cast<std::uint8_t>(NotALibrary::cut_short), "cut-short"},
    {static_cast<std::uint8_t>(NotALibrary::program), "program"},
    {static_cast<std::uint8_t>(NotALibrary::foreign_format), "foreign-format"},
};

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
bool find_missing_dependency(const ModuleFileFacts& facts, const char* beside, const char* system_text,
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
  const HeapBlock block(heap_alloc_array(module_file_max_dependencies, longest_path));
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
void diagnose_file(const char* path, bool by_name, const char* system_text, LoadDiagnosis& diagnosis) {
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
    platform_usual_library_folders(diagnosis.program_architecture, diagnosis.usual_folders,
                                   sizeof diagnosis.usual_folders);
    std::uint64_t twin_size = 0;
    if (platform_twin_library_path(path, facts.architecture, diagnosis.program_architecture, diagnosis.other_version,
                                   sizeof diagnosis.other_version) &&
        platform_path_kind(diagnosis.other_version, twin_size) != PathKind::file) {
      diagnosis.other_version[0] = '\0';
    }
  } else if (!facts.is_library) {
    diagnosis.not_a_library = NotALibrary::program;
  } else if (find_missing_dependency(facts, by_name ? nullptr : path, system_text, diagnosis)) {
    diagnosis.kind = LoadProblem::missing_dependency;
  } else {
    diagnosis.kind = LoadProblem::other;
  }
}

// Appends whole lines to a text; from the first line that does not fit on,
// adds no more.
struct Lines {
  char* text;
  std::size_t size;
  std::size_t used;
  bool full;
};

__attribute__((format(printf, 2, 3))) void add_line(Lines& lines, const char* format, ...) {
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (written < 0 || lines.full) {
    return;
  }
  const std::size_t length = std::strlen(line);
  if (length + 3 + lines.used >= lines.size) {
    lines.full = true;
    return;
  }
  std::snprintf(lines.text + lines.used, lines.size - lines.used, "  %s\n", line);
  lines.used += length + 3;
}

void render_not_there(const LoadDiagnosis& diagnosis, const char* path, Lines& lines) {
  if (diagnosis.not_there == NotThere::folder) {
    add_line(lines, "%s is a folder, not a module file.", path);
    add_line(lines, "Give the path of the module file inside it.");
  } else if (diagnosis.not_there == NotThere::unreadable) {
    add_line(lines, "The file is there, but this program cannot read it.");
    add_line(lines, "Check that your account may read it and that no other program holds it locked.");
  } else if (diagnosis.searched) {
    add_line(lines, "No file named %s in any of the folders searched: %s.", path, diagnosis.looked);
    add_line(lines, "Give the module's full path, or install it.");
  } else {
    add_line(lines, "There is no file at that path.");
    add_line(lines, "Check the path, or install the module.");
  }
}

void render_not_a_library(const LoadDiagnosis& diagnosis, Lines& lines) {
  const char* format = diagnosis.format == ModuleFileFormat::pe ? "a Windows DLL (PE)" : "an ELF shared object";
  switch (diagnosis.not_a_library) {
    case NotALibrary::unknown_format:
      add_line(lines, "The file is not a library at all: it may be a text file, a web page or a broken download.");
      add_line(lines, "Get the module file again from its vendor.");
      break;
    case NotALibrary::damaged_headers:
      add_line(lines, "The file starts as %s, but its headers are cut off or damaged.", format);
      add_line(lines, "Get the module file again from its vendor.");
      break;
    case NotALibrary::cut_short:
      add_line(lines, "The file is cut short: it holds %llu bytes, its headers call for %llu.",
               static_cast<unsigned long long>(diagnosis.file_size),
               static_cast<unsigned long long>(diagnosis.expected_size));
      add_line(lines, "Download or copy the module again.");
      break;
    case NotALibrary::program:
      add_line(lines, "The file is a program, not a library.");
      add_line(lines, "Give the path of the vendor's PKCS#11 module instead.");
      break;
    case NotALibrary::foreign_format:
      add_line(lines, "The file is %s, a library for another operating system.", format);
      add_line(lines, "Use the vendor's module for this system.");
      break;
  }
}

void render_wrong_architecture(const LoadDiagnosis& diagnosis, Lines& lines) {
  const char* module = architecture_name(diagnosis.module_architecture);
  const char* program = architecture_name(diagnosis.program_architecture);
  if (diagnosis.module_bits != 0 && diagnosis.module_bits != diagnosis.program_bits) {
    add_line(lines, "The module is %u-bit (%s); this program is %u-bit (%s).", diagnosis.module_bits, module,
             diagnosis.program_bits, program);
    add_line(lines, "Use the %u-bit build of this tool, or the module's %u-bit version.", diagnosis.module_bits,
             diagnosis.program_bits);
  } else if (diagnosis.module_architecture == CpuArchitecture::other) {
    add_line(lines, "The module is built for another processor (machine 0x%X); this program is %s.",
             diagnosis.module_machine, program);
    add_line(lines, "Use the module's %s version.", program);
  } else {
    add_line(lines, "The module is built for %s; this program is %s.", module, program);
    add_line(lines, "Use the module's %s version.", program);
  }
  if (diagnosis.other_version[0] != '\0') {
    add_line(lines, "A file at %s may be that version.", diagnosis.other_version);
  } else if (diagnosis.usual_folders[0] != '\0') {
    add_line(lines, "That version usually sits in %s.", diagnosis.usual_folders);
  }
}

void render_missing_dependency(const LoadDiagnosis& diagnosis, Lines& lines) {
  // "The module needs a.dll" or "The module needs a.dll, which needs b.dll".
  char needs[2 * module_file_name_capacity + 32];
  if (diagnosis.needed_by[0] != '\0') {
    std::snprintf(needs, sizeof needs, "The module needs %s, which needs %s", diagnosis.needed_by,
                  diagnosis.dependency);
  } else {
    std::snprintf(needs, sizeof needs, "The module needs %s", diagnosis.dependency);
  }
  if (diagnosis.dependency_found[0] != '\0') {
    add_line(lines, "%s; the one found, %s, is %u-bit (%s), and this program is %u-bit (%s).", needs,
             diagnosis.dependency_found, diagnosis.dependency_bits,
             architecture_name(diagnosis.dependency_architecture), diagnosis.program_bits,
             architecture_name(diagnosis.program_architecture));
    add_line(lines, "Reinstall the module's %u-bit software, so that the %u-bit %s is found first.",
             diagnosis.program_bits, diagnosis.program_bits, diagnosis.dependency);
    return;
  }
  if (diagnosis.looked[0] != '\0') {
    add_line(lines, "%s, which is in none of the folders searched: %s.", needs, diagnosis.looked);
  } else {
    add_line(lines, "%s, which the system cannot load.", needs);
  }
  add_line(lines, "Reinstall the module's software, or add the folder that holds %s to %s.", diagnosis.dependency,
           platform_library_path_variable());
}

void render_path_too_long(Lines& lines) {
  add_line(lines, "The path is longer than the system takes, or a folder or file name in it is.");
  add_line(lines, "Move the module to a folder with a shorter path, or give a shorter path to it.");
}

void render_other(const LoadDiagnosis& diagnosis, Lines& lines) {
  if (diagnosis.message[0] != '\0') {
    add_line(lines, "The system says: %s", diagnosis.message);
  } else {
    add_line(lines, "The file is a library for this program; the system's reason is above.");
  }
  add_line(lines, "Ask the module's vendor, with these lines.");
}

}  // namespace

const char* load_problem_name(LoadProblem kind) {
  return name_of(problem_names, kind);
}

const char* not_there_name(NotThere what) {
  return name_of(not_there_names, what);
}

const char* not_a_library_name(NotALibrary what) {
  return name_of(not_a_library_names, what);
}

void diagnose_load_failure(const char* path, const char* system_text, std::uint32_t code,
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
  diagnose_file(used, by_name, system_text, diagnosis);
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

void render_load_diagnosis(const LoadDiagnosis& diagnosis, const char* path, char* text, std::size_t size) {
  Lines lines{text, size, 0, false};
  text[0] = '\0';
  switch (diagnosis.kind) {
    case LoadProblem::not_there:
      render_not_there(diagnosis, path, lines);
      break;
    case LoadProblem::not_a_library:
      render_not_a_library(diagnosis, lines);
      break;
    case LoadProblem::wrong_architecture:
      render_wrong_architecture(diagnosis, lines);
      break;
    case LoadProblem::missing_dependency:
      render_missing_dependency(diagnosis, lines);
      break;
    case LoadProblem::other:
      render_other(diagnosis, lines);
      break;
    case LoadProblem::path_too_long:
      render_path_too_long(lines);
      break;
  }
  if (diagnosis.redirected) {
    add_line(lines, "Windows gave this 32-bit program %s in place of the System32 path.", diagnosis.redirected_path);
  }
}
