#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/console.h"
#include "app/json_events.h"
#include "app/json_reporter.h"
#include "app/load_words.h"
#include "app/text_reporter.h"
#include "app/version.h"
#include "event_times.h"
#include "watch/token_report.h"

namespace {

std::string finished(JsonLine& line) {
  return without_times(json_finish(line));
}

// The heap the facts' texts in these tests take their room from.
Heap test_heap;

// Reports `fact` through each reporter and checks what each says.
void expect_said(const Event& fact, const std::string& text, const std::string& json) {
  testing::internal::CaptureStdout();
  report_event(text_reporter(), fact);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
  testing::internal::CaptureStdout();
  report_event(json_reporter(), fact);
  EXPECT_EQ(without_times(testing::internal::GetCapturedStdout()), json);
}

std::string field_line(const char* name, const std::string& bytes) {
  testing::internal::CaptureStdout();
  print_token_field(name, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return testing::internal::GetCapturedStdout();
}

TEST(TokenField, CleansTheText) {
  const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"Token" + std::string(27, ' '), "Token"},
      {std::string(32, ' '), "(empty)"},
      {std::string(32, '\0'), "(empty)"},
      {"", "(empty)"},
      {std::string("\0abc", 4), "(empty)"},
      {"  \t lead", "lead"},
      {"a\tb\r\nc  d", "a b c d"},
      {"a\rb", "a b"},
      {"a \x01 b", "a b"},
      {"\x01\x1f\x7f", "(empty)"},
      {std::string("ab\0cd", 5), "ab"},
      {"\xc3\xa4\x80\xff", "\xc3\xa4\x80\xff"},
      {"!~", "!~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field_line("Token label", c.bytes), std::string("  Token label      ") + c.shown + "\n");
  }
}

TEST(TokenField, KeepsAtMost65CharactersAndReadsNoFurtherThanTheLength) {
  const std::string long_field(100, 'x');
  EXPECT_EQ(field_line("Serial number", long_field), "  Serial number    " + std::string(65, 'x') + "\n");

  // The length given is the end, even with more bytes behind it.
  const char bytes[] = "abcdef";
  testing::internal::CaptureStdout();
  print_token_field("Token model", reinterpret_cast<const unsigned char*>(bytes), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  Token model      abc\n");
}

TEST(Events, StartEndAndErrorCarryTheirMembers) {
  JsonLine line;
  const std::string start = std::string("{\"event\":\"start\",T,\"version\":\"") + program_version() +
                            "\",\"build\":\"" + program_build() +
                            "\",\"module\":\"C:\\\\P11\\\\k7.dll\",\"interval_ms\":2000,";
  // What wakes the watch: nothing in once mode, whether PC/SC works or not.
  const struct {
    bool once;
    bool pcsc;
    const char* tail;
  } starts[] = {
      {false, true, "\"once\":false,\"pin_given\":true,\"wake\":[\"timer\",\"pcsc\"]}"},
      {false, false, "\"once\":false,\"pin_given\":true,\"wake\":[\"timer\"]}"},
      {true, true, "\"once\":true,\"pin_given\":true,\"wake\":[]}"},
  };
  for (const auto& c : starts) {
    build_start_event(line, "C:\\P11\\k7.dll", 2000, c.once, true, c.pcsc);
    EXPECT_EQ(finished(line), start + c.tail);
  }
  build_end_event(line, "interrupt");
  EXPECT_EQ(finished(line), "{\"event\":\"end\",T,\"reason\":\"interrupt\"}");
  EXPECT_STREQ(watch_end_word(WatchEnd::once), "once");
  EXPECT_STREQ(watch_end_word(WatchEnd::interrupt), "interrupt");
  EXPECT_STREQ(watch_end_word(WatchEnd::memory), "memory");
  event_begin_error(line, "memory", "Memory allocation failed");
  EXPECT_EQ(finished(line), "{\"event\":\"error\",T,\"kind\":\"memory\",\"message\":\"Memory allocation failed\"}");
}

// A failed call's line in both forms, with the longest rv text there is
// and with the largest numbers a refused slot count can have: each whole,
// the JSON "message" the text line without its "[!] " mark.
TEST(Events, AFailedCallIsSaidWholeInBothForms) {
  const std::string most = std::to_string(~CK_ULONG{0});
  const std::string longest_rv = "0x00000191 (=CKR_CRYPTOKI_ALREADY_INITIALIZED)";
  const std::string rv_members = ",\"rv\":401,\"rv_name\":\"CKR_CRYPTOKI_ALREADY_INITIALIZED\"}\n";
  const struct {
    Event fact;
    std::string text;
    std::string json;
  } cases[] = {
      {InitializeFailed{CKR_CRYPTOKI_ALREADY_INITIALIZED},
       "[!] C_Initialize failed: " + longest_rv +
           "\n    (Make sure the USB Key driver/middleware is installed and the device is not held by another "
           "application)\n",
       "{\"event\":\"error\",T,\"kind\":\"initialize-failed\",\"message\":\"C_Initialize failed: " + longest_rv +
           "\"" + rv_members},
      {TokenInfoFailed{7, CKR_CRYPTOKI_ALREADY_INITIALIZED}, "  [!] C_GetTokenInfo failed: " + longest_rv + "\n\n",
       "{\"event\":\"error\",T,\"kind\":\"token-info-failed\",\"message\":\"C_GetTokenInfo failed: " + longest_rv +
           "\",\"slot\":7" + rv_members},
      {SlotListFailed{CKR_CRYPTOKI_ALREADY_INITIALIZED, 0, 0}, "[!] C_GetSlotList failed: " + longest_rv + "\n",
       "{\"event\":\"error\",T,\"kind\":\"slot-list-failed\",\"message\":\"C_GetSlotList failed: " + longest_rv +
           "\"" + rv_members},
      {SlotListFailed{CKR_OK, ~CK_ULONG{0}, ~CK_ULONG{0} - 1},
       "[!] C_GetSlotList failed: " + most + " slots claimed, more than " + std::to_string(~CK_ULONG{0} - 1) + "\n",
       "{\"event\":\"error\",T,\"kind\":\"slot-list-failed\",\"message\":\"C_GetSlotList failed: " + most +
           " slots claimed, more than " + std::to_string(~CK_ULONG{0} - 1) + "\",\"count\":" + most +
           ",\"limit\":" + std::to_string(~CK_ULONG{0} - 1) + "}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_said(c.fact, c.text, c.json);
  }
}

TEST(Events, IdentityIsCleanedAsTheTextShowsItAndNullWhenUnknown) {
  CleanedIdentity identity{};
  EXPECT_EQ(clean_token_field(reinterpret_cast<const unsigned char*>("  a\"b\\\tc\x01  "), 12, identity.label), 6u);
  EXPECT_STREQ(identity.label, "a\"b\\ c");
  JsonLine line;
  json_begin(line);
  json_add_identity(line, 4, identity);
  EXPECT_EQ(finished(line),
            "{\"slot\":4,\"label\":null,\"manufacturer\":null,\"model\":null,\"serial\":null,\"firmware\":null,"
            "\"uri\":null}");
  identity.known = true;
  json_begin(line);
  json_add_identity(line, 4, identity);
  EXPECT_EQ(finished(line),
            "{\"slot\":4,\"label\":\"a\\\"b\\\\ c\",\"manufacturer\":\"\",\"model\":\"\",\"serial\":\"\","
            "\"firmware\":\"\",\"uri\":\"\"}");
}

// The watch loop's facts that the command-line cases do not word, as each
// reporter says them ("" where it says nothing); the watch tests assert the
// facts alone.
TEST(Events, TheWatchsFactsInTextAndInJson) {
  const CK_ULONG every_bit = ~static_cast<CK_ULONG>(0);
  const std::string list_error = "{\"event\":\"error\",T,\"kind\":\"slot-list-failed\",\"message\":";
  const struct {
    const char* name;
    Event fact;
    std::string text;
    std::string json;
  } cases[] = {
      {"a listing failed with a named value", SlotListFailed{CKR_DEVICE_ERROR, 0, 0},
       "[!] C_GetSlotList failed: 0x00000030 (=CKR_DEVICE_ERROR)\n",
       list_error + "\"C_GetSlotList failed: 0x00000030 (=CKR_DEVICE_ERROR)\",\"rv\":48,\"rv_name\":\"CKR_DEVICE_ERROR\"}\n"},
      {"a listing failed with a value without a name", SlotListFailed{CKR_BUFFER_TOO_SMALL, 0, 0},
       "[!] C_GetSlotList failed: 0x00000150\n",
       list_error + "\"C_GetSlotList failed: 0x00000150\",\"rv\":336,\"rv_name\":null}\n"},
      {"a count above the cap", SlotListFailed{CKR_OK, 4097, 4096},
       "[!] C_GetSlotList failed: 4097 slots claimed, more than 4096\n",
       list_error + "\"C_GetSlotList failed: 4097 slots claimed, more than 4096\",\"count\":4097,\"limit\":4096}\n"},
      {"a count of every bit", SlotListFailed{CKR_OK, every_bit, 1},
       "[!] C_GetSlotList failed: " + std::to_string(every_bit) + " slots claimed, more than 1\n",
       list_error + "\"C_GetSlotList failed: " + std::to_string(every_bit) + " slots claimed, more than 1\",\"count\":" +
           std::to_string(every_bit) + ",\"limit\":1}\n"},
      {"the listing works again after one failed pass", SlotListRecovered{1},
       "C_GetSlotList works again after 1 failed pass.\n",
       "{\"event\":\"slot-list-recovered\",T,\"failed_passes\":1}\n"},
      {"after more than one", SlotListRecovered{6}, "C_GetSlotList works again after 6 failed passes.\n",
       "{\"event\":\"slot-list-recovered\",T,\"failed_passes\":6}\n"},
      {"an allocation failed", MemoryFailure{}, "[!] Memory allocation failed\n",
       "{\"event\":\"error\",T,\"kind\":\"memory\",\"message\":\"Memory allocation failed\"}\n"},
      {"PC/SC stopped", PcscUnavailable{0x8010001E}, "",
       "{\"event\":\"pcsc-unavailable\",T,\"code\":2148532254,\"code_name\":\"SCARD_E_SERVICE_STOPPED\"}\n"},
      {"PC/SC back", PcscAvailable{}, "", "{\"event\":\"pcsc-available\",T}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_said(c.fact, c.text, c.json);
  }
}

// The diagnosis of a failed load in JSON: its kind, with the members that
// kind has and no other.
TEST(Events, ALoadDiagnosisCarriesTheMembersOfItsKind) {
  const struct {
    const char* name;
    void (*fill)(LoadDiagnosis&);
    const char* json;
  } cases[] = {
      {"a bare name found nowhere",
       [](LoadDiagnosis& d) {
         d.searched = true;
         heap_text_append(d.looked, "/lib; /usr/lib");
       },
       "{\"kind\":\"not-there\",\"what\":\"no-file\",\"searched\":\"/lib; /usr/lib\"}"},
      {"a folder",
       [](LoadDiagnosis& d) {
         d.not_there = NotThere::folder;
         heap_text_append(d.looked, "left from a search");
       },
       "{\"kind\":\"not-there\",\"what\":\"folder\"}"},
      {"a text file",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::not_a_library;
         d.not_a_library = NotALibrary::unknown_format;
       },
       "{\"kind\":\"not-a-library\",\"what\":\"unknown-format\"}"},
      {"a cut file",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::not_a_library;
         d.not_a_library = NotALibrary::cut_short;
         d.format = ModuleFileFormat::pe;
         d.file_size = 4096;
         d.expected_size = 70000;
       },
       "{\"kind\":\"not-a-library\",\"what\":\"cut-short\",\"format\":\"pe\",\"size\":4096,"
       "\"expected_size\":70000}"},
      {"the other width, its twin there, from System32 redirected",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::wrong_architecture;
         d.module_architecture = CpuArchitecture::x64;
         d.module_bits = 64;
         d.program_architecture = CpuArchitecture::x86;
         d.program_bits = 32;
         heap_text_append(d.usual_folder, "C:\\Windows\\SysWOW64");
         heap_text_append(d.usual_programs_folder, "C:\\Program Files (x86)");
         heap_text_append(d.other_version, "C:\\Windows\\SysWOW64\\v.dll");
         d.redirected = true;
         heap_text_append(d.redirected_path, "C:\\Windows\\SysWOW64\\w.dll");
       },
       "{\"kind\":\"wrong-architecture\",\"module_architecture\":\"x64\",\"module_bits\":64,"
       "\"program_architecture\":\"x86\",\"program_bits\":32,\"usual_folders\":\"C:\\\\Windows\\\\SysWOW64 or under C:\\\\Program Files (x86)\","
       "\"other_version\":\"C:\\\\Windows\\\\SysWOW64\\\\v.dll\","
       "\"redirected_to\":\"C:\\\\Windows\\\\SysWOW64\\\\w.dll\"}"},
      {"another processor",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::wrong_architecture;
         d.module_architecture = CpuArchitecture::other;
         d.module_bits = 64;
         d.module_machine = 0xF3;
         d.program_architecture = CpuArchitecture::arm64;
         d.program_bits = 64;
       },
       "{\"kind\":\"wrong-architecture\",\"module_architecture\":\"other\",\"module_bits\":64,"
       "\"module_machine\":243,\"program_architecture\":\"arm64\",\"program_bits\":64}"},
      {"a missing dependency",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::missing_dependency;
         std::snprintf(d.dependency, sizeof d.dependency, "helper.dll");
         heap_text_append(d.looked, "C:\\V; C:\\Windows\\system32");
       },
       "{\"kind\":\"missing-dependency\",\"dependency\":\"helper.dll\",\"searched\":"
       "\"C:\\\\V; C:\\\\Windows\\\\system32\"}"},
      {"a dependency missing a level down",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::missing_dependency;
         std::snprintf(d.dependency, sizeof d.dependency, "core.dll");
         std::snprintf(d.needed_by, sizeof d.needed_by, "crypto.dll");
         heap_text_append(d.looked, "C:\\V");
       },
       "{\"kind\":\"missing-dependency\",\"dependency\":\"core.dll\",\"needed_by\":\"crypto.dll\","
       "\"searched\":\"C:\\\\V\"}"},
      {"a dependency of the other width",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::missing_dependency;
         std::snprintf(d.dependency, sizeof d.dependency, "helper.dll");
         heap_text_append(d.dependency_found, "C:\\V\\helper.dll");
         d.dependency_architecture = CpuArchitecture::x64;
         d.dependency_bits = 64;
       },
       "{\"kind\":\"missing-dependency\",\"dependency\":\"helper.dll\",\"found\":\"C:\\\\V\\\\helper.dll\","
       "\"found_architecture\":\"x64\",\"found_bits\":64}"},
      {"a path too long",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::path_too_long;
         heap_text_append(d.message, "in the reason");
       },
       "{\"kind\":\"path-too-long\"}"},
      {"anything else",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::other;
         heap_text_append(d.message, "in the reason");
       },
       "{\"kind\":\"other\"}"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    LoadDiagnosis diagnosis(test_heap);
    one.fill(diagnosis);
    JsonLine line;
    json_begin(line);
    json_add_load_diagnosis(line, diagnosis);
    EXPECT_EQ(finished(line), std::string("{\"diagnosis\":") + one.json + "}");
  }
}

// Both reporters say a failed load: the text with the loader's two lines
// unchanged and the diagnosis's lines after them; JSON with the system's
// own message as the reason where it has one, and the diagnosis.
TEST(Events, ALoadFailureIsSaidWithItsDiagnosis) {
  LoadDiagnosis diagnosis(test_heap);
  diagnosis.kind = LoadProblem::not_there;
  const HeapText no_reason(test_heap);
  const LoadFailed fact{"v.dll", no_reason, 126, false, diagnosis};
  testing::internal::CaptureStdout();
  report_event(text_reporter(), fact);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string("[!] Failed to load PKCS#11 library: v.dll (LoadLibrary error code 126)\n") +
                "  Default library: " + default_module_path + " (" + default_module_words() + ")\n" +
                "  There is no file at that path.\n"
                "  Check the path, or install the module.\n");

  const char* const head = "{\"event\":\"error\",T,\"kind\":\"load-failed\",\"reason\":\"";
  const char* const tail =
      "\",\"code\":126,\"module\":\"v.dll\",\"diagnosis\":{\"kind\":\"not-there\",\"what\":\"no-file\"},"
      "\"message\":\"Failed to load PKCS#11 library: v.dll (LoadLibrary error code 126)\"}\n";
  for (const char* message : {"", "The specified module could not be found."}) {
    SCOPED_TRACE(message);
    heap_text_clear(diagnosis.message);
    heap_text_append(diagnosis.message, message);
    testing::internal::CaptureStdout();
    report_event(json_reporter(), fact);
    EXPECT_EQ(without_times(testing::internal::GetCapturedStdout()),
              std::string(head) + (message[0] != '\0' ? message : "LoadLibrary error code 126") + tail);
  }
}

// The reason in the first line: the system's own text stands as it is,
// whole however long; the tool words only what the system left unsaid.
TEST(Events, TheReasonOfAFailedLoadIsTheSystemsOrWordedForIt) {
  LoadDiagnosis diagnosis(test_heap);
  const std::string long_path(5000, 'p');
  HeapText invalid(test_heap);
  heap_text_append(invalid, "m.so: invalid ELF header");
  HeapText none(test_heap);
  HeapText long_text(test_heap);
  heap_text_append(long_text, long_path.c_str());
  heap_text_append(long_text, ": cannot open shared object file: No such file or directory");
  const struct {
    LoadFailed fact;
    std::string words;
  } cases[] = {
      {{"m.so", invalid, 0, false, diagnosis}, "m.so: invalid ELF header"},
      {{"v.dll", none, 193, false, diagnosis}, "LoadLibrary error code 193"},
      {{"v.dll", none, 4294967295U, false, diagnosis}, "LoadLibrary error code 4294967295"},
      {{"cut.so", none, 0, true, diagnosis}, "cut.so: file cut short, not loaded"},
      {{"", none, 0, false, diagnosis}, ": cannot open shared object file: No such file or directory"},
      {{"m.so", none, 0, false, diagnosis}, "unknown error"},
      {{long_path.c_str(), none, 0, true, diagnosis}, long_path + ": file cut short, not loaded"},
      {{long_path.c_str(), long_text, 0, false, diagnosis}, heap_text_string(long_text)},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.words.substr(0, 40));
    LoadReasonWords words;
    load_reason_words(one.fact, words);
    EXPECT_EQ(std::string(words.pieces[0]) + words.pieces[1], one.words);
  }
}

// What a heap that refused took from a failed load, said as such: the
// system's text lost is worded as though the system had given none; a
// diagnosis cut short says that the program ran out of memory, and is kind
// "other" in JSON; either way the JSON line says something is missing.
TEST(Events, WhatTheHeapRefusedAFailedLoadIsSaidSo) {
  const std::string system_text = "./m.so: cannot open shared object file: No such file or directory";
  const std::string refused_lines =
      "  This program ran out of memory while it looked into why; the system's reason is above.\n"
      "  Close other programs, then try again.\n";
  const struct {
    const char* what;
    bool reason_lost;
    bool diagnosis_refused;
    std::string reason_words;
    std::string lines;     // the text mode's lines after the default library's
    std::string diagnosis;  // the JSON's
  } cases[] = {
      {"the system's text lost", true, false, "unknown error",
       "  There is no file at that path.\n  Check the path, or install the module.\n",
       "{\"kind\":\"not-there\",\"what\":\"no-file\"}"},
      {"the diagnosis cut short", false, true, system_text, refused_lines, "{\"kind\":\"other\"}"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    Heap refusing;
    refusing.refuse(0, one.reason_lost ? 1 : 0);
    HeapText reason(refusing);
    heap_text_append(reason, system_text.c_str());
    ASSERT_EQ(heap_text_ok(reason), !one.reason_lost);
    LoadDiagnosis diagnosis(test_heap);
    diagnosis.kind = one.diagnosis_refused ? LoadProblem::other : LoadProblem::not_there;
    diagnosis.heap_refused = one.diagnosis_refused;
    const LoadFailed fact{"./m.so", reason, 0, false, diagnosis};
    const std::string first_line = "[!] Failed to load PKCS#11 library: ./m.so (" + one.reason_words + ")";
    testing::internal::CaptureStdout();
    report_event(text_reporter(), fact);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), first_line + "\n  Default library: " + default_module_path +
                                                          " (" + default_module_words() + ")\n" + one.lines);
    testing::internal::CaptureStdout();
    report_event(json_reporter(), fact);
    EXPECT_EQ(without_times(testing::internal::GetCapturedStdout()),
              "{\"event\":\"error\",T,\"kind\":\"load-failed\",\"reason\":\"" + one.reason_words +
                  "\",\"module\":\"./m.so\",\"diagnosis\":" + one.diagnosis + ",\"message\":\"" +
                  first_line.substr(4) + "\",\"truncated\":true}\n");
  }
}

// A diagnosis whose texts are longer than a line: its list of folders is
// cut and its paths left out, but its facts, the code, the reason and the
// path stay; the line is 4,096 bytes at most, and says it was cut.
TEST(Events, ADiagnosisLongerThanALineKeepsItsFacts) {
  LoadDiagnosis diagnosis(test_heap);
  diagnosis.kind = LoadProblem::missing_dependency;
  std::snprintf(diagnosis.dependency, sizeof diagnosis.dependency, "helper.dll");
  for (int index = 0; index < 400; ++index) {
    heap_text_append(diagnosis.looked, index > 0 ? "; C:\\Folder" : "C:\\Folder");
    heap_text_append(diagnosis.looked, std::to_string(index).c_str());
  }
  diagnosis.redirected = true;
  heap_text_append(diagnosis.redirected_path, "C:\\Windows\\SysWOW64\\v.dll");
  heap_text_append(diagnosis.message, "The specified module could not be found.");
  const HeapText no_reason(test_heap);
  const LoadFailed fact{"C:\\V\\v.dll", no_reason, 126, false, diagnosis};
  testing::internal::CaptureStdout();
  report_event(json_reporter(), fact);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_LE(line.size(), json_line_capacity);
  const std::string json = without_times(line);
  EXPECT_EQ(json.rfind("{\"event\":\"error\",T,\"kind\":\"load-failed\",\"reason\":"
                       "\"The specified module could not be found.\",\"code\":126,\"module\":\"C:\\\\V\\\\v.dll\","
                       "\"diagnosis\":{\"kind\":\"missing-dependency\",\"dependency\":\"helper.dll\","
                       "\"searched\":\"C:\\\\Folder0; C:\\\\Folder1; ",
                       0),
            0u)
      << json;
  EXPECT_EQ(json.find("redirected_to"), std::string::npos) << json;
  EXPECT_EQ(json.find("Folder399"), std::string::npos) << json;
  // The list cut where the line ends, the diagnosis closed, the line marked.
  EXPECT_EQ(json.substr(json.size() - 21), "\"},\"truncated\":true}\n") << json;
}

// The default module not found: where the platform names the package that
// installs it (p11-kit's proxy on Linux), both forms name it; any other
// path, or a default that is there but does not load, gets no such line.
TEST(Events, TheDefaultModuleNotFoundNamesItsPackage) {
  LoadDiagnosis diagnosis(test_heap);
  diagnosis.kind = LoadProblem::not_there;
  diagnosis.searched = true;
  HeapText not_found(test_heap);
  heap_text_append(not_found, "not found");
  const std::string package = platform_default_module.package != nullptr ? platform_default_module.package : "";
  const struct {
    const char* path;
    LoadProblem kind;
    bool named;
  } cases[] = {
      {default_module_path, LoadProblem::not_there, !package.empty()},
      {"other.so", LoadProblem::not_there, false},
      {default_module_path, LoadProblem::wrong_architecture, false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(one.path) + (one.kind == LoadProblem::not_there ? " not there" : " of the other width"));
    diagnosis.kind = one.kind;
    const LoadFailed fact{one.path, not_found, 0, false, diagnosis};
    testing::internal::CaptureStdout();
    report_event(text_reporter(), fact);
    const std::string text = testing::internal::GetCapturedStdout();
    const std::string line = std::string("\n  ") + default_module_path + " comes in the package " + package + ".\n";
    EXPECT_EQ(text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0,
              one.named)
        << text;
    testing::internal::CaptureStdout();
    report_event(json_reporter(), fact);
    const std::string json = testing::internal::GetCapturedStdout();
    EXPECT_EQ(json.find(",\"package\":\"" + package + "\",\"message\":") != std::string::npos, one.named) << json;
  }
}

}  // namespace
