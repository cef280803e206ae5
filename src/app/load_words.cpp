#include "app/load_words.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

__attribute__((format(printf, 2, 3))) void add_line(const LineWriter& lines, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  lines.write(lines.context, format, arguments);
  va_end(arguments);
}

void render_not_there(const LoadDiagnosis& diagnosis, const char* path, const LineWriter& lines) {
  if (diagnosis.not_there == NotThere::folder) {
    add_line(lines, "%s is a folder, not a module file.", path);
    add_line(lines, "Give the path of the module file inside it.");
  } else if (diagnosis.not_there == NotThere::unreadable) {
    add_line(lines, "The file is there, but this program cannot read it.");
    add_line(lines, "Check that your account may read it and that no other program holds it locked.");
  } else if (diagnosis.searched) {
    add_line(lines, "No file named %s in any of the folders searched: %s.", path, heap_text_string(diagnosis.looked));
    add_line(lines, "Give the module's full path, or install it.");
  } else {
    add_line(lines, "There is no file at that path.");
    add_line(lines, "Check the path, or install the module.");
  }
}

void render_not_a_library(const LoadDiagnosis& diagnosis, const LineWriter& lines) {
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

void render_wrong_architecture(const LoadDiagnosis& diagnosis, const LineWriter& lines) {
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
  if (diagnosis.other_version.length != 0) {
    add_line(lines, "A file at %s may be that version.", heap_text_string(diagnosis.other_version));
  } else if (diagnosis.usual_folder.length != 0) {
    const UsualFolderWords usual = usual_folders_words(diagnosis);
    add_line(lines, "That version usually sits in %s%s%s.", usual.pieces[0], usual.pieces[1], usual.pieces[2]);
  }
}

void render_missing_dependency(const LoadDiagnosis& diagnosis, const LineWriter& lines) {
  // "The module needs a.dll" or "The module needs a.dll, which needs b.dll":
  // the first name, then the rest.
  const bool deeper = diagnosis.needed_by[0] != '\0';
  const char* first = deeper ? diagnosis.needed_by : diagnosis.dependency;
  const char* which = deeper ? ", which needs " : "";
  const char* second = deeper ? diagnosis.dependency : "";
  if (diagnosis.dependency_found.length != 0) {
    add_line(lines, "The module needs %s%s%s; the one found, %s, is %u-bit (%s), and this program is %u-bit (%s).",
             first, which, second, heap_text_string(diagnosis.dependency_found), diagnosis.dependency_bits,
             architecture_name(diagnosis.dependency_architecture), diagnosis.program_bits,
             architecture_name(diagnosis.program_architecture));
    add_line(lines, "Reinstall the module's %u-bit software, so that the %u-bit %s is found first.",
             diagnosis.program_bits, diagnosis.program_bits, diagnosis.dependency);
    return;
  }
  if (diagnosis.looked.length != 0) {
    add_line(lines, "The module needs %s%s%s, which is in none of the folders searched: %s.", first, which, second,
             heap_text_string(diagnosis.looked));
  } else {
    add_line(lines, "The module needs %s%s%s, which the system cannot load.", first, which, second);
  }
  add_line(lines, "Reinstall the module's software, or add the folder that holds %s to %s.", diagnosis.dependency,
           platform_library_path_variable());
}

void render_path_too_long(const LineWriter& lines) {
  add_line(lines, "The path is longer than the system takes, or a folder or file name in it is.");
  add_line(lines, "Move the module to a folder with a shorter path, or give a shorter path to it.");
}

void render_other(const LoadDiagnosis& diagnosis, const LineWriter& lines) {
  if (diagnosis.heap_refused) {
    add_line(lines, "This program ran out of memory while it looked into why; the system's reason is above.");
    add_line(lines, "Close other programs, then try again.");
    return;
  }
  if (diagnosis.message.length != 0) {
    add_line(lines, "The system says: %s", heap_text_string(diagnosis.message));
  } else {
    add_line(lines, "The file is a library for this program; the system's reason is above.");
  }
  add_line(lines, "Ask the module's vendor, with these lines.");
}

}  // namespace

const char* architecture_name(CpuArchitecture architecture) {
  switch (architecture) {
    case CpuArchitecture::x86:
      return "x86";
    case CpuArchitecture::x64:
      return "x64";
    case CpuArchitecture::arm:
      return "ARM";
    case CpuArchitecture::arm64:
      return "ARM64";
    case CpuArchitecture::other:
      return "another processor";
    case CpuArchitecture::unknown:
      break;
  }
  return "an unknown processor";
}

UsualFolderWords usual_folders_words(const LoadDiagnosis& diagnosis) {
  const bool two = diagnosis.usual_programs_folder.length != 0;
  return UsualFolderWords{{heap_text_string(diagnosis.usual_folder), two ? " or under " : "",
                           heap_text_string(diagnosis.usual_programs_folder)}};
}

const char* load_problem_name(LoadProblem kind) {
  return name_of(problem_names, kind);
}

const char* not_there_name(NotThere what) {
  return name_of(not_there_names, what);
}

const char* not_a_library_name(NotALibrary what) {
  return name_of(not_a_library_names, what);
}

void render_load_diagnosis(const LoadDiagnosis& diagnosis, const char* path, const LineWriter& lines) {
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
    add_line(lines, "Windows gave this 32-bit program %s in place of the System32 path.",
             heap_text_string(diagnosis.redirected_path));
  }
}

void load_reason_words(const LoadFailed& fact, LoadReasonWords& words) {
  words.pieces[1] = "";
  if (fact.not_handed_over) {
    words.pieces[0] = fact.path;
    words.pieces[1] = ": file cut short, not loaded";
  } else if (fact.reason.length != 0) {
    words.pieces[0] = heap_text_string(fact.reason);
  } else if (fact.code != 0) {
    std::snprintf(words.code, sizeof words.code, "%lu", static_cast<unsigned long>(fact.code));
    words.pieces[0] = "LoadLibrary error code ";
    words.pieces[1] = words.code;
  } else if (fact.path[0] == '\0') {
    // Never handed to dlopen, which takes "" for the program itself: told
    // as it tells a file that is not there.
    words.pieces[0] = ": cannot open shared object file: No such file or directory";
  } else {
    words.pieces[0] = "unknown error";
  }
}
