#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/load_words.h"
#include "cryptoki/load_diagnosis.h"
#include "cryptoki/module_loader.h"
#include "platform/library_files.h"
#include "platform/platform.h"
#include "synthetic_modules.h"

namespace {

namespace fs = std::filesystem;

// The heap every diagnosis of these tests takes its texts from: it outlives
// them all. A test that refuses allocations makes its own.
Heap test_heap;

// The test runs in the build folder, beside the test modules.
const std::string module_suffix = USBKEY_MODULE_SUFFIX;
const std::string real_module = "fake_p11" + module_suffix;

bool native_pe() {
  return platform_library_format() == PlatformLibraryFormat::pe;
}

// The folder of this test's files, made afresh.
std::string scratch(const char* name) {
  const fs::path folder = fs::path("diagnosis_files") / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.generic_string();
}

Bytes read_whole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A module in this system's format built for `architecture` (x86, x64 or
// ARM64), needing `needed`.
Bytes synthetic_module(CpuArchitecture architecture, const std::vector<std::string>& needed) {
  const bool wide = architecture_bits(architecture) == 64;
  if (native_pe()) {
    const std::uint32_t machine = architecture == CpuArchitecture::x86   ? pe_machine_x86
                                  : architecture == CpuArchitecture::x64 ? pe_machine_x64
                                                                         : pe_machine_arm64;
    return make_pe(machine, wide, needed).bytes;
  }
  const std::uint32_t machine = architecture == CpuArchitecture::x86   ? elf_machine_386
                                : architecture == CpuArchitecture::x64 ? elf_machine_x86_64
                                                                       : elf_machine_aarch64;
  return make_elf(wide, machine, needed).bytes;
}

// The other width's architecture on this kind of machine.
CpuArchitecture other_width() {
  return architecture_bits(platform_program_architecture()) == 64 ? CpuArchitecture::x86 : CpuArchitecture::x64;
}

// The help-desk lines, as the text mode prints them.
void append_line(void* context, const char* format, std::va_list arguments) {
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  *static_cast<std::string*>(context) += "  " + line + "\n";
}

std::string rendered(const LoadDiagnosis& diagnosis, const char* path) {
  std::string text;
  render_load_diagnosis(diagnosis, path, LineWriter{&text, append_line});
  return text;
}

std::string lines_for(const char* path, const char* system_text, std::uint32_t code, LoadDiagnosis& diagnosis) {
  diagnosis = diagnose_load_failure(test_heap, path, system_text, code);
  return rendered(diagnosis, path);
}

TEST(LoadDiagnosis, TellsWhatIsNotThere) {
  const std::string folder = scratch("not_there");
  const std::string absent = folder + "/absent" + module_suffix;
  LoadDiagnosis diagnosis(test_heap);
  // Windows answers 126 for each of these, as for a missing DLL.
  EXPECT_EQ(lines_for(absent.c_str(), "", 126, diagnosis),
            "  There is no file at that path.\n"
            "  Check the path, or install the module.\n");
  EXPECT_EQ(diagnosis.kind, LoadProblem::not_there);
  EXPECT_EQ(diagnosis.not_there, NotThere::no_file);
  EXPECT_FALSE(diagnosis.searched);

  const std::string below_a_file = real_module + "/inner" + module_suffix;
  lines_for(below_a_file.c_str(), "", 126, diagnosis);
  EXPECT_EQ(diagnosis.not_there, NotThere::no_file);

  EXPECT_EQ(lines_for(folder.c_str(), "", 126, diagnosis),
            "  " + folder + " is a folder, not a module file.\n"
            "  Give the path of the module file inside it.\n");
  EXPECT_EQ(diagnosis.kind, LoadProblem::not_there);
  EXPECT_EQ(diagnosis.not_there, NotThere::folder);

  EXPECT_EQ(lines_for("", "", 126, diagnosis),
            "  There is no file at that path.\n"
            "  Check the path, or install the module.\n");
}

// A path the system refuses for its length is told as such, not as a file
// that is missing or cannot be read: a name over the longest a folder
// takes (255 bytes), a whole path at the longest Linux takes (4,096 bytes
// with the NUL), each beside one just within, and one longer than Windows
// takes in any form (32,767 units; under Wine, whose files are Linux's,
// the Linux bounds hold too, so that the whole path's pair is Linux's alone).
TEST(LoadDiagnosis, TellsAPathTooLongForTheSystem) {
  const std::string folder = fs::absolute(scratch("too_long")).generic_string();
  // Folders of 200 bytes up to `length` in all, ending in a file name.
  const auto path_of = [&folder](std::size_t length) {
    std::string path = folder;
    while (path.size() + 201 < length) {
      path += "/" + std::string(200, 'd');
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
  };
  struct Case {
    std::string path;
    bool too_long;
  };
  std::vector<Case> cases = {
      {folder + "/" + std::string(255 - module_suffix.size(), 'n') + module_suffix, false},
      {folder + "/" + std::string(256 - module_suffix.size(), 'n') + module_suffix, true},
      {path_of(40000), true},
  };
  if (!native_pe()) {
    cases.push_back({path_of(4095), false});
    cases.push_back({path_of(4096), true});
  }
  for (const auto& one : cases) {
    SCOPED_TRACE(one.path.size());
    LoadDiagnosis diagnosis(test_heap);
    const std::string lines = lines_for(one.path.c_str(), "", native_pe() ? 126 : 0, diagnosis);
    if (one.too_long) {
      EXPECT_EQ(diagnosis.kind, LoadProblem::path_too_long);
      EXPECT_EQ(lines,
                "  The path is longer than the system takes, or a folder or file name in it is.\n"
                "  Move the module to a folder with a shorter path, or give a shorter path to it.\n");
    } else {
      EXPECT_EQ(diagnosis.kind, LoadProblem::not_there);
      EXPECT_EQ(diagnosis.not_there, NotThere::no_file);
    }
    std::uint64_t size = 0;
    EXPECT_EQ(platform_path_kind(one.path.c_str(), size) == PathKind::too_long, one.too_long);
  }
  // Windows' own code for it is taken at its word.
  if (native_pe()) {
    LoadDiagnosis diagnosis(test_heap);
    lines_for((folder + "/short.dll").c_str(), "LoadLibrary error code 206", 206, diagnosis);
    EXPECT_EQ(diagnosis.kind, LoadProblem::path_too_long);
  }
}

TEST(LoadDiagnosis, TellsAFileThatCannotBeRead) {
  const std::string path = scratch("unreadable") + "/locked" + module_suffix;
  ASSERT_TRUE(write_file(path, synthetic_module(platform_program_architecture(), {})));
  fs::permissions(path, fs::perms::none);
  std::uint64_t size = 0;
  if (platform_path_kind(path.c_str(), size) == PathKind::file) {
    fs::permissions(path, fs::perms::owner_all);
    GTEST_SKIP() << "this account reads files without read permission (root, or Windows)";
  }
  LoadDiagnosis diagnosis(test_heap);
  EXPECT_EQ(lines_for(path.c_str(), "", 5, diagnosis),
            "  The file is there, but this program cannot read it.\n"
            "  Check that your account may read it and that no other program holds it locked.\n");
  EXPECT_EQ(diagnosis.kind, LoadProblem::not_there);
  EXPECT_EQ(diagnosis.not_there, NotThere::unreadable);
  fs::permissions(path, fs::perms::owner_all);
}

TEST(LoadDiagnosis, SaysWhereTheSystemLookedForABareName) {
  const std::string name = "usbkey_absent_module" + module_suffix;
  LoadDiagnosis diagnosis(test_heap);
  const std::string lines = lines_for(name.c_str(), "", 126, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::not_there);
  EXPECT_EQ(diagnosis.not_there, NotThere::no_file);
  EXPECT_TRUE(diagnosis.searched);
  ASSERT_FALSE(diagnosis.looked.length == 0);
  EXPECT_EQ(lines, "  No file named " + name + " in any of the folders searched: " +
                       heap_text_string(diagnosis.looked) + ".\n  Give the module's full path, or install it.\n");
}

// Files that are there but are no library this program can load.
TEST(LoadDiagnosis, TellsAFileThatIsNoLibrary) {
  const std::string folder = scratch("not_a_library");
  const char* own_format = native_pe() ? "a Windows DLL (PE)" : "an ELF shared object";
  const Bytes module = read_whole(real_module);
  ASSERT_GT(module.size(), 1024u);

  const std::string text = folder + "/notes" + module_suffix;
  ASSERT_TRUE(write_file(text, Bytes{'P', 'K', 'C', 'S', '#', '1', '1', '\n'}));
  const std::string empty = folder + "/empty" + module_suffix;
  ASSERT_TRUE(write_file(empty, Bytes{}));
  const std::string headers_cut = folder + "/headers_cut" + module_suffix;
  ASSERT_TRUE(write_file(headers_cut, Bytes(module.begin(), module.begin() + 40)));
  const std::string body_cut = folder + "/body_cut" + module_suffix;
  // Cut inside what the loader maps (an ELF file's debug information lies
  // past it).
  ModuleFileFacts whole;
  read_module_file_bytes(module.data(), module.size(), whole);
  const std::size_t half = static_cast<std::size_t>(whole.expected_size / 2);
  ASSERT_TRUE(write_file(body_cut, Bytes(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(half))));
  const std::string program = folder + "/program" + module_suffix;
  Bytes program_bytes = synthetic_module(platform_program_architecture(), {});
  if (native_pe()) {
    put16(program_bytes, 0x44 + 18, 0x0002);  // an executable image, not a DLL
  } else {
    put16(program_bytes, elf_type_offset(), 2);  // ET_EXEC
  }
  ASSERT_TRUE(write_file(program, program_bytes));
  const std::string foreign = folder + "/foreign" + module_suffix;
  ASSERT_TRUE(write_file(foreign, native_pe() ? make_elf(true, elf_machine_x86_64, {}).bytes
                                              : make_pe(pe_machine_x64, true, {}).bytes));

  LoadDiagnosis diagnosis(test_heap);
  const std::string unknown_lines =
      "  The file is not a library at all: it may be a text file, a web page or a broken download.\n"
      "  Get the module file again from its vendor.\n";
  for (const std::string& path : {text, empty}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(lines_for(path.c_str(), "", 193, diagnosis), unknown_lines);
    EXPECT_EQ(diagnosis.kind, LoadProblem::not_a_library);
    EXPECT_EQ(diagnosis.not_a_library, NotALibrary::unknown_format);
    EXPECT_EQ(diagnosis.format, ModuleFileFormat::none);
  }

  EXPECT_EQ(lines_for(headers_cut.c_str(), "", 193, diagnosis),
            std::string("  The file starts as ") + own_format + ", but its headers are cut off or damaged.\n" +
                "  Get the module file again from its vendor.\n");
  EXPECT_EQ(diagnosis.not_a_library, NotALibrary::damaged_headers);

  const std::string cut_lines = lines_for(body_cut.c_str(), "", 193, diagnosis);
  EXPECT_EQ(cut_lines,
            "  The file is cut short: it holds " + std::to_string(half) + " bytes, its headers call for " +
                std::to_string(diagnosis.expected_size) + ".\n  Download or copy the module again.\n");
  EXPECT_EQ(diagnosis.not_a_library, NotALibrary::cut_short);
  EXPECT_GT(diagnosis.expected_size, half);
  EXPECT_EQ(diagnosis.file_size, half);

  EXPECT_EQ(lines_for(program.c_str(), "", 193, diagnosis),
            "  The file is a program, not a library.\n"
            "  Give the path of the vendor's PKCS#11 module instead.\n");
  EXPECT_EQ(diagnosis.not_a_library, NotALibrary::program);

  EXPECT_EQ(lines_for(foreign.c_str(), "", 193, diagnosis),
            std::string("  The file is ") + (native_pe() ? "an ELF shared object" : "a Windows DLL (PE)") +
                ", a library for another operating system.\n  Use the vendor's module for this system.\n");
  EXPECT_EQ(diagnosis.not_a_library, NotALibrary::foreign_format);
}

TEST(LoadDiagnosis, NamesBothArchitectures) {
  const std::string folder = scratch("wrong_architecture");
  const CpuArchitecture program = platform_program_architecture();
  const std::uint32_t program_bits = architecture_bits(program);
  const CpuArchitecture other = other_width();
  const std::string other_path = folder + "/other_width" + module_suffix;
  ASSERT_TRUE(write_file(other_path, synthetic_module(other, {})));

  LoadDiagnosis diagnosis(test_heap);
  std::string lines = lines_for(other_path.c_str(), "wrong ELF class", 193, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::wrong_architecture);
  EXPECT_EQ(diagnosis.module_architecture, other);
  EXPECT_EQ(diagnosis.module_bits, 96 - program_bits);
  EXPECT_EQ(diagnosis.program_architecture, program);
  EXPECT_EQ(diagnosis.program_bits, program_bits);
  std::string expected = "  The module is " + std::to_string(96 - program_bits) + "-bit (" +
                         architecture_name(other) + "); this program is " + std::to_string(program_bits) +
                         "-bit (" + architecture_name(program) + ").\n  Use the " +
                         std::to_string(96 - program_bits) + "-bit build of this tool, or the module's " +
                         std::to_string(program_bits) + "-bit version.\n";
  HeapText usual(test_heap);
  HeapText programs(test_heap);
  if (platform_usual_library_folders(program, usual, programs)) {
    expected += std::string("  That version usually sits in ") + heap_text_string(usual) +
                (programs.length != 0 ? std::string(" or under ") + heap_text_string(programs) : "") + ".\n";
  }
  EXPECT_EQ(lines, expected);

  // The same width on another processor.
  if (program == CpuArchitecture::x64) {
    const std::string arm_path = folder + "/arm64" + module_suffix;
    ASSERT_TRUE(write_file(arm_path, synthetic_module(CpuArchitecture::arm64, {})));
    lines = lines_for(arm_path.c_str(), "", 193, diagnosis);
    EXPECT_EQ(diagnosis.kind, LoadProblem::wrong_architecture);
    EXPECT_EQ(lines.substr(0, lines.find('\n', lines.find('\n') + 1) + 1),
              "  The module is built for ARM64; this program is x64.\n  Use the module's x64 version.\n");
  }
}

// Vendors put the two widths in twin folders; a module from the wrong one
// points to the other when a file is there.
TEST(LoadDiagnosis, PointsToTheOtherVersionInTheTwinFolder) {
  const std::string folder = scratch("twin_folders");
  const bool narrow_module = other_width() == CpuArchitecture::x86;
  const char* narrow = native_pe() ? "SysWOW64" : "i386-linux-gnu";
  const char* wide = native_pe() ? "System32" : "x86_64-linux-gnu";
  const std::string module_folder = folder + "/" + (narrow_module ? narrow : wide);
  const std::string twin_folder = folder + "/" + (narrow_module ? wide : narrow);
  fs::create_directories(module_folder);
  fs::create_directories(twin_folder);
  const std::string module = module_folder + "/vendor" + module_suffix;
  const std::string twin = twin_folder + "/vendor" + module_suffix;
  ASSERT_TRUE(write_file(module, synthetic_module(other_width(), {})));

  LoadDiagnosis diagnosis(test_heap);
  std::string lines = lines_for(module.c_str(), "", 193, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::wrong_architecture);
  EXPECT_STREQ(heap_text_string(diagnosis.other_version), "");  // nothing there yet

  ASSERT_TRUE(write_file(twin, synthetic_module(platform_program_architecture(), {})));
  lines = lines_for(module.c_str(), "", 193, diagnosis);
  EXPECT_EQ(heap_text_string(diagnosis.other_version), twin);
  EXPECT_NE(lines.find("\n  A file at " + twin + " may be that version.\n"), std::string::npos) << lines;
}

TEST(LoadDiagnosis, SaysWhenWindowsRedirectedSystem32) {
  // Only a 32-bit program on 64-bit Windows sees it happen; the line is
  // the same for every kind.
  LoadDiagnosis diagnosis(test_heap);
  diagnosis.kind = LoadProblem::not_there;
  diagnosis.not_there = NotThere::no_file;
  diagnosis.redirected = true;
  heap_text_append(diagnosis.redirected_path, "C:\\Windows\\SysWOW64\\v.dll");
  EXPECT_EQ(rendered(diagnosis, "C:\\Windows\\System32\\v.dll"),
               "  There is no file at that path.\n"
               "  Check the path, or install the module.\n"
               "  Windows gave this 32-bit program C:\\Windows\\SysWOW64\\v.dll in place of the System32 path.\n");
}

TEST(LoadDiagnosis, NamesTheFirstMissingDependency) {
  const std::string folder = scratch("missing_dependency");
  const std::string path = folder + "/needs_absent" + module_suffix;
  // The first one is there on every system: the C library or KERNEL32.dll,
  // which every Windows program has loaded.
  const std::string present = native_pe() ? "KERNEL32.dll" : "libc.so.6";
  const std::string absent = "usbkey_absent_helper" + std::string(native_pe() ? ".dll" : ".so.1");
  ASSERT_TRUE(write_file(path, synthetic_module(platform_program_architecture(), {present, absent})));
  // As dlerror() words it; Windows says no more than its code.
  const std::string reason = absent + ": cannot open shared object file: No such file or directory";
  LoadDiagnosis diagnosis(test_heap);
  const std::string lines = lines_for(path.c_str(), native_pe() ? "LoadLibrary error code 126" : reason.c_str(), 126,
                                      diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::missing_dependency);
  EXPECT_STREQ(diagnosis.dependency, absent.c_str());
  const std::string advice = "  Reinstall the module's software, or add the folder that holds " + absent + " to " +
                             platform_library_path_variable() + ".\n";
  if (native_pe()) {
    // The module's folder is searched first.
    const std::string full = fs::absolute(folder).make_preferred().string();
    EXPECT_EQ(std::string(heap_text_string(diagnosis.looked)).rfind(full, 0), 0u) << heap_text_string(diagnosis.looked);
    EXPECT_EQ(lines, "  The module needs " + absent + ", which is in none of the folders searched: " +
                         heap_text_string(diagnosis.looked) + ".\n" + advice);
  } else {
    EXPECT_EQ(lines, "  The module needs " + absent + ", which the system cannot load.\n" + advice);
  }
}

// On Windows, with the module's own DLLs all there, the DLLs that those
// beside it import are looked for too, the same way: one missing, or there
// only in the other width, is named with the DLL that needs it. The
// module's own DLL in the other width is named at its own level.
TEST(LoadDiagnosis, NamesTheDllMissingOneLevelDown) {
  if (!native_pe()) {
    GTEST_SKIP() << "the Linux loader's text names the library itself, at any depth";
  }
  const std::string folder = fs::absolute(scratch("one_level_down")).make_preferred().string();
  const CpuArchitecture own = platform_program_architecture();
  const std::string module = folder + "\\module.dll";
  const std::string middle = folder + "\\usbkey_middle.dll";
  const std::string core = folder + "\\usbkey_core.dll";
  ASSERT_TRUE(write_file(module, synthetic_module(own, {"KERNEL32.dll", "usbkey_middle.dll"})));
  ASSERT_TRUE(write_file(middle, synthetic_module(own, {"KERNEL32.dll", "usbkey_core.dll"})));
  const std::string own_words = std::to_string(architecture_bits(own)) + "-bit (" + architecture_name(own) + ")";
  const std::string other_words =
      std::to_string(architecture_bits(other_width())) + "-bit (" + architecture_name(other_width()) + ")";

  LoadDiagnosis diagnosis(test_heap);
  std::string lines = lines_for(module.c_str(), "LoadLibrary error code 126", 126, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::missing_dependency);
  EXPECT_STREQ(diagnosis.dependency, "usbkey_core.dll");
  EXPECT_STREQ(diagnosis.needed_by, "usbkey_middle.dll");
  EXPECT_STREQ(heap_text_string(diagnosis.dependency_found), "");
  const std::string looked = heap_text_string(diagnosis.looked);
  EXPECT_EQ(looked.rfind(folder + "; ", 0), 0u) << looked;
  EXPECT_EQ(lines, "  The module needs usbkey_middle.dll, which needs usbkey_core.dll, which is in none of the folders "
                   "searched: " + looked + ".\n"
                   "  Reinstall the module's software, or add the folder that holds usbkey_core.dll to PATH.\n");

  ASSERT_TRUE(write_file(core, synthetic_module(other_width(), {"KERNEL32.dll"})));
  lines = lines_for(module.c_str(), "LoadLibrary error code 193", 193, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::missing_dependency);
  EXPECT_STREQ(diagnosis.needed_by, "usbkey_middle.dll");
  EXPECT_EQ(heap_text_string(diagnosis.dependency_found), core);
  EXPECT_EQ(diagnosis.dependency_architecture, other_width());
  EXPECT_STREQ(heap_text_string(diagnosis.looked), "");
  EXPECT_EQ(lines, "  The module needs usbkey_middle.dll, which needs usbkey_core.dll; the one found, " + core + ", is " +
                       other_words + ", and this program is " + own_words + ".\n  Reinstall the module's " +
                       std::to_string(architecture_bits(own)) + "-bit software, so that the " +
                       std::to_string(architecture_bits(own)) + "-bit usbkey_core.dll is found first.\n");

  // The right one: nothing is missing that the tool can see.
  ASSERT_TRUE(write_file(core, synthetic_module(own, {"KERNEL32.dll"})));
  lines_for(module.c_str(), "LoadLibrary error code 126", 126, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::other);
  EXPECT_STREQ(diagnosis.needed_by, "");

  // The module's own DLL of the other width.
  ASSERT_TRUE(write_file(middle, synthetic_module(other_width(), {"KERNEL32.dll", "usbkey_core.dll"})));
  lines = lines_for(module.c_str(), "LoadLibrary error code 193", 193, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::missing_dependency);
  EXPECT_STREQ(diagnosis.dependency, "usbkey_middle.dll");
  EXPECT_STREQ(diagnosis.needed_by, "");
  EXPECT_EQ(heap_text_string(diagnosis.dependency_found), middle);
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "  The module needs usbkey_middle.dll; the one found, " + middle + ", is " +
                                                    other_words + ", and this program is " + own_words + ".");
}

// The Linux loader names a library it could not use in more than one form:
// by its bare name when it found no such file, by its path when the file it
// found does not serve (a symbol or a version the module's chain needs is
// not in it), with more colons after the path, or in it. Each form names
// the dependency: the module needs it and the system cannot load it. The
// module's own path, or a library whose name only ends as the dependency's,
// names none. Windows says no more than its code: its DLLs are looked for
// (NamesTheFirstMissingDependency).
TEST(LoadDiagnosis, NamesTheDependencyInEveryFormTheLinuxLoaderGives) {
  if (native_pe()) {
    GTEST_SKIP() << "the loader's text names no DLL on Windows";
  }
  const std::string path = scratch("dependency_forms") + "/needs_dep" + module_suffix;
  const std::string dependency = "libdep.so.2";
  ASSERT_TRUE(write_file(path, synthetic_module(platform_program_architecture(), {"libc.so.6", dependency})));
  const std::string advice = "  Reinstall the module's software, or add the folder that holds ";
  const std::string folder = "/usr/lib/x86_64-linux-gnu/";
  const struct {
    std::string reason;
    const char* named;  // null: none, LoadProblem::other
  } cases[] = {
      {dependency + ": cannot open shared object file: No such file or directory", "libdep.so.2"},
      {folder + dependency + ": undefined symbol: f", "libdep.so.2"},
      {folder + dependency + ": version `X' not found (required by " + path + ")", "libdep.so.2"},
      {folder + dependency + ": version 'X' not found", "libdep.so.2"},
      {"/opt/vendor:2/lib/" + dependency + ": undefined symbol: f", "libdep.so.2"},
      // The library that lacks the version, not the one that asked for it.
      {folder + "libc.so.6: version `GLIBC_2.99' not found (required by " + folder + dependency + ")", "libc.so.6"},
      {path + ": undefined symbol: f", nullptr},
      {folder + "x" + dependency + ": undefined symbol: f", nullptr},
      {"x" + dependency + ": cannot open shared object file: No such file or directory", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    LoadDiagnosis diagnosis(test_heap);
    const std::string lines = lines_for(path.c_str(), c.reason.c_str(), 0, diagnosis);
    if (c.named == nullptr) {
      EXPECT_EQ(diagnosis.kind, LoadProblem::other);
      EXPECT_STREQ(diagnosis.dependency, "");
      continue;
    }
    EXPECT_EQ(diagnosis.kind, LoadProblem::missing_dependency);
    EXPECT_STREQ(diagnosis.dependency, c.named);
    EXPECT_EQ(lines, std::string("  The module needs ") + c.named + ", which the system cannot load.\n" + advice +
                         c.named + " to LD_LIBRARY_PATH.\n");
  }
}

// A module given by its bare name and found where the system searches, whose
// dependency is missing: the folders listed are those searched for the
// dependency, not those searched for the module. On Windows LoadLibrary
// looks for the DLLs of a module loaded by name as for the module itself,
// the program's folder first (not the module's): the whole search, past the
// module's folder. On Linux the loader's text says it, and no folder is
// listed.
TEST(LoadDiagnosis, ABareNameFoundListsWhereItsMissingDependencyWasSought) {
  const std::string folder = fs::absolute(scratch("bare_name_dependency")).make_preferred().string();
  const std::string further = fs::absolute(scratch("bare_name_further")).make_preferred().string();
  const std::string name = "usbkey_bare_needs_absent" + module_suffix;
  const std::string present = native_pe() ? "KERNEL32.dll" : "libc.so.6";
  const std::string absent = "usbkey_absent_helper" + std::string(native_pe() ? ".dll" : ".so.1");
  ASSERT_TRUE(write_file(folder + "/" + name, synthetic_module(platform_program_architecture(), {present, absent})));
  // The module's folder first on the search path, another after it.
  const char* variable = platform_library_path_variable();
  const char* before = std::getenv(variable);
  const std::string saved = before != nullptr ? before : "";
  const char separator = native_pe() ? ';' : ':';
  std::string setting = std::string(variable) + "=" + folder + separator + further +
                        (saved.empty() ? std::string() : separator + saved);
  putenv(setting.data());
  LibrarySearch module_search(test_heap);
  LibrarySearch dependency_search(test_heap);
  const bool found = platform_find_library(name.c_str(), nullptr, module_search);
  platform_find_library(absent.c_str(), nullptr, dependency_search);
  const std::string module_looked = heap_text_string(module_search.looked);
  const std::string dependency_looked = heap_text_string(dependency_search.looked);
  // As dlerror() words it; Windows says no more than its code.
  const std::string reason = absent + ": cannot open shared object file: No such file or directory";
  LoadDiagnosis diagnosis(test_heap);
  const std::string lines =
      lines_for(name.c_str(), native_pe() ? "LoadLibrary error code 126" : reason.c_str(), 126, diagnosis);
  std::string restore = std::string(variable) + "=" + saved;
  putenv(restore.data());

  ASSERT_TRUE(found) << module_looked;
  EXPECT_EQ(diagnosis.kind, LoadProblem::missing_dependency);
  EXPECT_STREQ(diagnosis.dependency, absent.c_str());
  EXPECT_FALSE(diagnosis.searched);
  const std::string advice = "  Reinstall the module's software, or add the folder that holds " + absent + " to " +
                             variable + ".\n";
  if (native_pe()) {
    EXPECT_NE(dependency_looked, module_looked);
    EXPECT_NE(dependency_looked.find(further), std::string::npos) << dependency_looked;
    EXPECT_EQ(heap_text_string(diagnosis.looked), dependency_looked);
    EXPECT_EQ(lines, "  The module needs " + absent + ", which is in none of the folders searched: " +
                         dependency_looked + ".\n" + advice);
  } else {
    EXPECT_STREQ(heap_text_string(diagnosis.looked), "");
    EXPECT_EQ(lines, "  The module needs " + absent + ", which the system cannot load.\n" + advice);
  }
}

// The real test modules: the vendor module apart from its helper library,
// and the other Windows build's module when it is built.
TEST(LoadDiagnosis, ExplainsTheSystemsAnswersForRealModules) {
  const std::string folder = scratch("vendor_alone");
  const std::string alone = folder + "/fake_vendor" + module_suffix;
  fs::copy_file("vendor/fake_vendor" + module_suffix, alone);
  HeapText reason(test_heap);
  std::uint32_t code = 0;
  ASSERT_EQ(platform_load_module(alone.c_str(), reason, code), nullptr);
  EXPECT_EQ(code, native_pe() ? 126u : 0u);  // Windows: as for a file that is not there
  LoadDiagnosis diagnosis(test_heap);
  lines_for(alone.c_str(), heap_text_string(reason), code, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::missing_dependency) << heap_text_string(reason);
  EXPECT_EQ(diagnosis.dependency, "fake_vendor_helper" + module_suffix);
  if (!native_pe()) {
    return;  // the shared object has no search path that finds its helper
  }

  // With its helper beside it, the module loads: nothing is missing.
  PlatformModule module = platform_load_module("vendor/fake_vendor.dll", reason, code);
  ASSERT_NE(module, nullptr) << heap_text_string(reason);
  platform_unload_module(module);
  lines_for("vendor/fake_vendor.dll", "", 0, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::other);

  const std::string other_build = sizeof(void*) == 8 ? "../win32/fake_p11.dll" : "../win64/fake_p11.dll";
  if (!fs::exists(other_build)) {
    return;
  }
  ASSERT_EQ(platform_load_module(other_build.c_str(), reason, code), nullptr);
  EXPECT_EQ(code, 193u);
  lines_for(other_build.c_str(), heap_text_string(reason), code, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::wrong_architecture);
  EXPECT_EQ(diagnosis.module_architecture, other_width());
}

TEST(LoadDiagnosis, LeavesTheSystemsReasonForASoundLibrary) {
  LoadDiagnosis diagnosis(test_heap);
  // Windows 127: ERROR_PROC_NOT_FOUND, as for a missing export.
  const std::string lines = lines_for(("./" + real_module).c_str(), "undefined symbol: usbkey_absent", 127, diagnosis);
  EXPECT_EQ(diagnosis.kind, LoadProblem::other);
  if (native_pe()) {
    EXPECT_FALSE(diagnosis.message.length == 0);
    EXPECT_EQ(lines, std::string("  The system says: ") + heap_text_string(diagnosis.message) +
                         "\n  Ask the module's vendor, with these lines.\n");
  } else {
    EXPECT_EQ(lines,
              "  The file is a library for this program; the system's reason is above.\n"
              "  Ask the module's vendor, with these lines.\n");
  }
}

// glibc's dlopen maps a library's segments as its headers give them, and
// the process dies of SIGBUS once one reaching past the end of a cut file
// is touched; Windows refuses such a file itself. The test module cut at
// lengths across its mapped part (a crash here is the failure): each is a
// failed load, told as the diagnosis tells it, but where the system's own
// loader takes it safely; the whole mapped part loads.
TEST(LoadDiagnosis, TheLoaderRefusesACutModuleUnharmed) {
  const std::string folder = scratch("cut_loads");
  const Bytes module = read_whole(real_module);
  ModuleFileFacts whole;
  read_module_file_bytes(module.data(), module.size(), whole);
  ASSERT_EQ(whole.state, ModuleFileState::sound);
  const std::size_t mapped = static_cast<std::size_t>(whole.expected_size);
  ASSERT_LE(mapped, module.size());
  std::vector<std::size_t> lengths = {0, 1, 63, 64, 600, 4096, mapped - 1, mapped};
  for (std::size_t length = 1000; length < mapped; length += mapped / 64) {
    lengths.push_back(length);
  }
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string path = folder + "/cut_" + std::to_string(length) + module_suffix;
    ASSERT_TRUE(write_file(path, Bytes(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(length))));
    Heap heap;
    CryptokiModule loaded;
    CryptokiFunctions functions{};
    const LoadResult result = load_cryptoki_module(loaded, functions, path.c_str(), heap);
    if (length == mapped) {
      EXPECT_EQ(result.outcome, LoadOutcome::loaded) << heap_text_string(result.reason);
    }
    if (result.outcome == LoadOutcome::loaded) {
      // Wine takes a DLL that lacks only the end of its last section.
      EXPECT_TRUE(length == mapped || platform_loader_checks_length());
      unload_cryptoki_module(loaded);
      continue;
    }
    ASSERT_EQ(result.outcome, LoadOutcome::load_failed);
    EXPECT_EQ(result.diagnosis.kind, LoadProblem::not_a_library);
    ModuleFileFacts facts;
    read_module_file_bytes(module.data(), length, facts);
    if (facts.state == ModuleFileState::cut_short) {
      EXPECT_EQ(result.diagnosis.not_a_library, NotALibrary::cut_short);
      EXPECT_EQ(result.diagnosis.file_size, length);
      if (!platform_loader_checks_length()) {
        EXPECT_TRUE(result.not_handed_over);
        const LoadFailed fact{path.c_str(), result.reason, result.code, result.not_handed_over, result.diagnosis};
        LoadReasonWords words;
        load_reason_words(fact, words);
        EXPECT_EQ(std::string(words.pieces[0]) + words.pieces[1], path + ": file cut short, not loaded");
      }
    }
  }
}

// A heap that refuses any one allocation while the diagnosis is made: the
// diagnosis is the whole one (the refusal came after its last allocation)
// or the one that says only that the heap refused (kind other, every text
// empty), whose lines say so; never one that a search cut short, or a text
// cut in silence.
TEST(LoadDiagnosis, AHeapThatRefusesGivesTheWholeDiagnosisOrSaysSo) {
  const std::string folder = scratch("refusing_heap");
  const std::string other = folder + "/other_width" + module_suffix;
  ASSERT_TRUE(write_file(other, synthetic_module(other_width(), {})));
  const std::string present = native_pe() ? "KERNEL32.dll" : "libc.so.6";
  const std::string absent = "usbkey_absent_helper" + std::string(native_pe() ? ".dll" : ".so.1");
  const std::string needs = folder + "/needs_absent" + module_suffix;
  ASSERT_TRUE(write_file(needs, synthetic_module(platform_program_architecture(), {present, absent})));
  const struct {
    std::string path;
    std::string reason;
    std::uint32_t code;
    bool takes_room;  // the diagnosis allocates at all
  } cases[] = {
      // The folders searched for a bare name; on Windows the system's message.
      {"usbkey_absent_module" + module_suffix, "", 126, true},
      // The usual folders, and the twin's path.
      {other, "", 193, true},
      // On Windows the folders searched for the DLL; on Linux the loader's
      // text names it, and nothing is allocated.
      {needs, native_pe() ? "" : absent + ": cannot open shared object file: No such file or directory", 126,
       native_pe()},
  };
  const std::string refused_lines =
      "  This program ran out of memory while it looked into why; the system's reason is above.\n"
      "  Close other programs, then try again.\n";
  for (const auto& one : cases) {
    SCOPED_TRACE(one.path);
    Heap whole_heap;
    const LoadDiagnosis whole = diagnose_load_failure(whole_heap, one.path.c_str(), one.reason.c_str(), one.code);
    ASSERT_FALSE(whole.heap_refused);
    ASSERT_NE(whole.kind, LoadProblem::other);
    const std::string whole_lines = rendered(whole, one.path.c_str());
    std::uint32_t refusals = 0;
    for (std::uint32_t skip = 0; skip < 10000; ++skip) {
      SCOPED_TRACE(skip);
      Heap heap;
      heap.refuse(skip, 1);
      const LoadDiagnosis diagnosis = diagnose_load_failure(heap, one.path.c_str(), one.reason.c_str(), one.code);
      if (heap.allocations_to_refuse == 1) {
        // Every allocation served: the whole diagnosis.
        EXPECT_FALSE(diagnosis.heap_refused);
        EXPECT_EQ(diagnosis.kind, whole.kind);
        EXPECT_EQ(rendered(diagnosis, one.path.c_str()), whole_lines);
        break;
      }
      ++refusals;
      EXPECT_TRUE(diagnosis.heap_refused);
      EXPECT_EQ(diagnosis.kind, LoadProblem::other);
      EXPECT_EQ(diagnosis.program_architecture, platform_program_architecture());
      EXPECT_EQ(diagnosis.program_bits, architecture_bits(platform_program_architecture()));
      EXPECT_EQ(diagnosis.module_bits, 0u);
      EXPECT_STREQ(diagnosis.dependency, "");
      for (const HeapText* text : {&diagnosis.usual_folder, &diagnosis.usual_programs_folder,
                                   &diagnosis.other_version, &diagnosis.dependency_found, &diagnosis.looked,
                                   &diagnosis.redirected_path, &diagnosis.message}) {
        EXPECT_TRUE(text->length == 0 && heap_text_ok(*text)) << heap_text_string(*text);
      }
      EXPECT_EQ(rendered(diagnosis, one.path.c_str()), refused_lines);
    }
    EXPECT_EQ(refusals > 0, one.takes_room);
  }
}

// A bare name is looked for where the loader would look, and a cut module
// found there is not handed over. A heap that refuses the search its room
// leaves the file unknown: handed over, as a file that cannot be read is.
TEST(LoadDiagnosis, SafeToLoadSearchesForABareNameOnTheRunsHeap) {
  if (platform_loader_checks_length()) {
    GTEST_SKIP() << "the system's loader refuses a cut file itself";
  }
  const std::string folder = fs::absolute(scratch("safe_bare_name")).string();
  const std::string name = "usbkey_cut_module" + module_suffix;
  const Bytes module = read_whole(real_module);
  ModuleFileFacts whole;
  read_module_file_bytes(module.data(), module.size(), whole);
  const Bytes cut(module.begin(), module.begin() + static_cast<std::ptrdiff_t>(whole.expected_size - 1));
  ModuleFileFacts facts;
  read_module_file_bytes(cut.data(), cut.size(), facts);
  ASSERT_EQ(facts.state, ModuleFileState::cut_short);
  ASSERT_TRUE(write_file(folder + "/" + name, cut));
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = before != nullptr ? before : "";
  std::string setting = "LD_LIBRARY_PATH=" + folder;
  putenv(setting.data());
  Heap heap;
  const bool safe = safe_to_load(heap, name.c_str());
  Heap refusing;
  refusing.refuse(0, 1);
  const bool safe_without_room = safe_to_load(refusing, name.c_str());
  std::string restore = "LD_LIBRARY_PATH=" + saved;
  putenv(restore.data());
  EXPECT_FALSE(safe);
  EXPECT_TRUE(safe_without_room);
  EXPECT_EQ(refusing.allocations_to_refuse, 0u);
  EXPECT_TRUE(safe_to_load(heap, ("./" + real_module).c_str()));
}

TEST(LoadDiagnosis, NamesEveryKindAndMember) {
  EXPECT_STREQ(load_problem_name(LoadProblem::not_there), "not-there");
  EXPECT_STREQ(load_problem_name(LoadProblem::not_a_library), "not-a-library");
  EXPECT_STREQ(load_problem_name(LoadProblem::wrong_architecture), "wrong-architecture");
  EXPECT_STREQ(load_problem_name(LoadProblem::missing_dependency), "missing-dependency");
  EXPECT_STREQ(load_problem_name(LoadProblem::other), "other");
  EXPECT_STREQ(load_problem_name(static_cast<LoadProblem>(99)), "unknown");
  EXPECT_STREQ(not_there_name(NotThere::folder), "folder");
  EXPECT_STREQ(not_a_library_name(NotALibrary::cut_short), "cut-short");
  EXPECT_STREQ(not_a_library_name(static_cast<NotALibrary>(99)), "unknown");
}

// The platform's pieces on their own.

TEST(LibraryFiles, TellsWhatAPathNamesAndReadsWithinTheFile) {
  const std::string folder = scratch("path_kind");
  const std::string path = folder + "/ten";
  ASSERT_TRUE(write_file(path, Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  std::uint64_t size = 99;
  EXPECT_EQ(platform_path_kind(path.c_str(), size), PathKind::file);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(platform_path_kind(folder.c_str(), size), PathKind::folder);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(platform_path_kind((folder + "/none").c_str(), size), PathKind::missing);
  EXPECT_EQ(platform_path_kind((folder + "/none/deeper").c_str(), size), PathKind::missing);

  const FileGuard file(platform_open_file(path.c_str(), size));
  ASSERT_NE(file.file, nullptr);
  EXPECT_EQ(size, 10u);
  char bytes[4] = {};
  EXPECT_TRUE(platform_read_file_at(file.file, 6, bytes, 4));
  EXPECT_EQ(std::string(bytes, 4), "6789");
  EXPECT_FALSE(platform_read_file_at(file.file, 7, bytes, 4));
  EXPECT_FALSE(platform_read_file_at(file.file, 10, bytes, 1));
  EXPECT_EQ(platform_open_file(folder.c_str(), size), nullptr);
}

TEST(LibraryFiles, KnowsThisProgramsArchitecture) {
  EXPECT_EQ(architecture_bits(platform_program_architecture()), sizeof(void*) * 8);
  EXPECT_STREQ(architecture_name(CpuArchitecture::unknown), "an unknown processor");
  EXPECT_STREQ(architecture_name(static_cast<CpuArchitecture>(99)), "an unknown processor");
}

TEST(LibraryFiles, FindsALibraryOnTheSearchPath) {
  const std::string folder = fs::absolute(scratch("search_path")).make_preferred().string();
  const std::string name = "usbkey_found" + module_suffix;
  ASSERT_TRUE(write_file(folder + "/" + name, Bytes{'x'}));
  const char* variable = platform_library_path_variable();
  const char* before = std::getenv(variable);
  const std::string saved = before != nullptr ? before : "";
  // Named twice: the second time it is not searched again.
  std::string setting = std::string(variable) + "=" + folder + ";" + folder;
  putenv(setting.data());
  LibrarySearch search(test_heap);
  const bool was_found = platform_find_library(name.c_str(), nullptr, search);
  LibrarySearch absent(test_heap);
  const bool absent_found = platform_find_library("usbkey_absent", nullptr, absent);
  std::string restore = std::string(variable) + "=" + saved;
  putenv(restore.data());
  ASSERT_TRUE(was_found) << heap_text_string(search.looked);
  EXPECT_TRUE(library_search_ok(search));
  const std::string found = heap_text_string(search.found);
  const std::string looked = heap_text_string(search.looked);
  EXPECT_EQ(found.find(folder), 0u) << found;
  EXPECT_NE(looked.find(folder), std::string::npos) << looked;
  EXPECT_FALSE(absent_found);
  EXPECT_TRUE(library_search_ok(absent));
  EXPECT_STREQ(heap_text_string(absent.found), "");
  const std::string absent_list = heap_text_string(absent.looked);
  const std::size_t first = absent_list.find(folder);
  ASSERT_NE(first, std::string::npos) << absent_list;
  EXPECT_EQ(absent_list.find(folder, first + 1), std::string::npos) << absent_list;
}

// The folders searched are listed whole, however many there are: the list
// grows (here far past the 1,024 bytes it once was cut to), each folder
// once, in order. A heap that refuses the list room at any step ends the
// search, and says so: nothing is found.
TEST(LibraryFiles, ListsEveryFolderSearchedAndSaysWhenTheHeapRefused) {
  const std::string folder = fs::absolute(scratch("many_folders")).make_preferred().string();
  const char separator = native_pe() ? ';' : ':';
  std::string value;
  std::vector<std::string> folders;
  // Folders enough for a list of more than 4,096 bytes, whatever the
  // scratch folder's length; named twice, the variable stays within the
  // 32,767 characters Windows takes for one.
  for (int index = 0; value.size() <= 4096 + 256; ++index) {
    folders.push_back(folder + (native_pe() ? "\\" : "/") + "absent_" + std::to_string(index));
    value += (index > 0 ? std::string(1, separator) : std::string()) + folders.back();
  }
  const char* variable = platform_library_path_variable();
  const char* before = std::getenv(variable);
  const std::string saved = before != nullptr ? before : "";
  std::string setting = std::string(variable) + "=" + value + separator + value;
  putenv(setting.data());
  LibrarySearch search(test_heap);
  const bool found = platform_find_library("usbkey_absent_anywhere", nullptr, search);
  std::vector<bool> refused_found;
  std::vector<bool> refused_ok;
  for (std::uint32_t skip = 0; skip < 16; ++skip) {
    Heap refusing;
    refusing.refuse(skip, 1);
    LibrarySearch cut(refusing);
    refused_found.push_back(platform_find_library("usbkey_absent_anywhere", nullptr, cut));
    refused_ok.push_back(refusing.allocations_to_refuse == 1 || !library_search_ok(cut));  // unused, or noticed
  }
  std::string restore = std::string(variable) + "=" + saved;
  putenv(restore.data());

  EXPECT_FALSE(found);
  ASSERT_TRUE(library_search_ok(search));
  const std::string list = heap_text_string(search.looked);
  EXPECT_GT(list.size(), 4096u);
  std::size_t at = 0;
  for (const std::string& one : folders) {
    const std::size_t where = list.find(one + (one == folders.back() ? "" : "; "), at);
    ASSERT_NE(where, std::string::npos) << one;
    EXPECT_EQ(list.find(one + ";", where + one.size()), std::string::npos) << one << " listed twice";
    at = where + one.size();
  }
  for (std::size_t skip = 0; skip < refused_found.size(); ++skip) {
    SCOPED_TRACE(skip);
    EXPECT_FALSE(refused_found[skip]);
    EXPECT_TRUE(refused_ok[skip]) << "a refusal the search did not tell";
  }
}

struct TwinCase {
  const char* path;
  CpuArchitecture from;
  CpuArchitecture to;
  const char* twin;  // empty: none
};

TEST(LibraryFiles, FindsTheOtherArchitecturesFolder) {
  const TwinCase pe_cases[] = {
      {"C:\\Windows\\SysWOW64\\vendor.dll", CpuArchitecture::x86, CpuArchitecture::x64,
       "C:\\Windows\\System32\\vendor.dll"},
      {"C:\\Windows\\system32\\vendor.dll", CpuArchitecture::x64, CpuArchitecture::x86,
       "C:\\Windows\\SysWOW64\\vendor.dll"},
      {"C:\\Program Files (x86)\\Vendor\\v.dll", CpuArchitecture::x86, CpuArchitecture::x64,
       "C:\\Program Files\\Vendor\\v.dll"},
      {"C:/Program Files/Vendor/v.dll", CpuArchitecture::x64, CpuArchitecture::x86,
       "C:/Program Files (x86)/Vendor/v.dll"},
      {"C:\\MySystem32\\vendor.dll", CpuArchitecture::x64, CpuArchitecture::x86, ""},
      {"C:\\Vendor\\System32", CpuArchitecture::x64, CpuArchitecture::x86, ""},
      {"C:\\Windows\\System32\\vendor.dll", CpuArchitecture::x64, CpuArchitecture::arm64, ""},
  };
  const TwinCase elf_cases[] = {
      {"/usr/lib/i386-linux-gnu/pkcs11/v.so", CpuArchitecture::x86, CpuArchitecture::x64,
       "/usr/lib/x86_64-linux-gnu/pkcs11/v.so"},
      {"/usr/lib/x86_64-linux-gnu/v.so", CpuArchitecture::x64, CpuArchitecture::arm64,
       "/usr/lib/aarch64-linux-gnu/v.so"},
      {"/opt/x86_64-linux-gnu.so", CpuArchitecture::x64, CpuArchitecture::x86, ""},
      {"/usr/lib/v.so", CpuArchitecture::x64, CpuArchitecture::x86, ""},
  };
  for (const TwinCase& one : native_pe() ? std::vector<TwinCase>(std::begin(pe_cases), std::end(pe_cases))
                                         : std::vector<TwinCase>(std::begin(elf_cases), std::end(elf_cases))) {
    SCOPED_TRACE(one.path);
    HeapText twin(test_heap);
    EXPECT_EQ(platform_twin_library_path(one.path, one.from, one.to, twin), one.twin[0] != '\0');
    EXPECT_STREQ(heap_text_string(twin), one.twin);
    EXPECT_TRUE(heap_text_ok(twin));
  }
  // A twin the heap gives no room: there is one, but its text is failed.
  Heap refusing;
  refusing.refuse(0, 1);
  HeapText twin(refusing);
  EXPECT_TRUE(platform_twin_library_path(native_pe() ? "C:\\Windows\\SysWOW64\\v.dll" : "/lib/i386-linux-gnu/v.so",
                                         CpuArchitecture::x86, CpuArchitecture::x64, twin));
  EXPECT_FALSE(heap_text_ok(twin));
  EXPECT_STREQ(heap_text_string(twin), "");
}

TEST(LibraryFiles, GivesTheSystemsMessageWhereItHasOne) {
  HeapText text(test_heap);
  heap_text_append(text, "left from before");
  const bool has = platform_error_message(126, "v.dll", text);
  EXPECT_EQ(has, native_pe());
  const std::string message = heap_text_string(text);
  if (has) {
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    EXPECT_NE(message.back(), '\r');
    EXPECT_NE(message.back(), ' ');
    // A message with "%1" (193: "%1 is not a valid Win32 application.")
    // has the module's path in its place.
    ASSERT_TRUE(platform_error_message(193, "C:\\V\\v.dll", text));
    EXPECT_NE(std::string(heap_text_string(text)).find("C:\\V\\v.dll"), std::string::npos) << heap_text_string(text);
    EXPECT_EQ(std::string(heap_text_string(text)).find("%1"), std::string::npos) << heap_text_string(text);
    // No room for it: no message, and the text says so.
    Heap refusing;
    refusing.refuse(0, 1);
    HeapText refused(refusing);
    EXPECT_FALSE(platform_error_message(126, "v.dll", refused));
    EXPECT_FALSE(heap_text_ok(refused));
  } else {
    EXPECT_EQ(message, "");
  }
  HeapText redirected(test_heap);
  // A 64-bit program is never redirected; nor is a path outside System32.
  EXPECT_FALSE(platform_path_redirected("C:\\Vendor\\v.dll", redirected));
  EXPECT_STREQ(heap_text_string(redirected), "");
  if (sizeof(void*) == 8) {
    EXPECT_FALSE(platform_path_redirected("C:\\Windows\\System32\\v.dll", redirected));
  }
}

}  // namespace
