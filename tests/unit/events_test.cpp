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
    testing::internal::CaptureStdout();
    report_event(text_reporter(), c.fact);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    testing::internal::CaptureStdout();
    report_event(json_reporter(), c.fact);
    EXPECT_EQ(without_times(testing::internal::GetCapturedStdout()), c.json);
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
    testing::internal::CaptureStdout();
    report_event(text_reporter(), c.fact);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    testing::internal::CaptureStdout();
    report_event(json_reporter(), c.fact);
    EXPECT_EQ(without_times(testing::internal::GetCapturedStdout()), c.json);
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
         std::snprintf(d.looked, sizeof d.looked, "/lib; /usr/lib");
       },
       "{\"kind\":\"not-there\",\"what\":\"no-file\",\"searched\":\"/lib; /usr/lib\"}"},
      {"a folder",
       [](LoadDiagnosis& d) {
         d.not_there = NotThere::folder;
         std::snprintf(d.looked, sizeof d.looked, "left from a search");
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
         std::snprintf(d.usual_folder, sizeof d.usual_folder, "C:\\Windows\\SysWOW64");
         std::snprintf(d.usual_programs_folder, sizeof d.usual_programs_folder, "C:\\Program Files (x86)");
         std::snprintf(d.other_version, sizeof d.other_version, "C:\\Windows\\SysWOW64\\v.dll");
         d.redirected = true;
         std::snprintf(d.redirected_path, sizeof d.redirected_path, "C:\\Windows\\SysWOW64\\w.dll");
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
         std::snprintf(d.looked, sizeof d.looked, "C:\\V; C:\\Windows\\system32");
       },
       "{\"kind\":\"missing-dependency\",\"dependency\":\"helper.dll\",\"searched\":"
       "\"C:\\\\V; C:\\\\Windows\\\\system32\"}"},
      {"a dependency missing a level down",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::missing_dependency;
         std::snprintf(d.dependency, sizeof d.dependency, "core.dll");
         std::snprintf(d.needed_by, sizeof d.needed_by, "crypto.dll");
         std::snprintf(d.looked, sizeof d.looked, "C:\\V");
       },
       "{\"kind\":\"missing-dependency\",\"dependency\":\"core.dll\",\"needed_by\":\"crypto.dll\","
       "\"searched\":\"C:\\\\V\"}"},
      {"a dependency of the other width",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::missing_dependency;
         std::snprintf(d.dependency, sizeof d.dependency, "helper.dll");
         std::snprintf(d.dependency_found, sizeof d.dependency_found, "C:\\V\\helper.dll");
         d.dependency_architecture = CpuArchitecture::x64;
         d.dependency_bits = 64;
       },
       "{\"kind\":\"missing-dependency\",\"dependency\":\"helper.dll\",\"found\":\"C:\\\\V\\\\helper.dll\","
       "\"found_architecture\":\"x64\",\"found_bits\":64}"},
      {"a path too long",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::path_too_long;
         std::snprintf(d.message, sizeof d.message, "in the reason");
       },
       "{\"kind\":\"path-too-long\"}"},
      {"anything else",
       [](LoadDiagnosis& d) {
         d.kind = LoadProblem::other;
         std::snprintf(d.message, sizeof d.message, "in the reason");
       },
       "{\"kind\":\"other\"}"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    LoadDiagnosis diagnosis;
    std::memset(&diagnosis, 0, sizeof diagnosis);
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
  LoadDiagnosis diagnosis;
  std::memset(&diagnosis, 0, sizeof diagnosis);
  diagnosis.kind = LoadProblem::not_there;
  const LoadFailed fact{"v.dll", "", 126, false, false, diagnosis};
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
    std::snprintf(diagnosis.message, sizeof diagnosis.message, "%s", message);
    testing::internal::CaptureStdout();
    report_event(json_reporter(), fact);
    EXPECT_EQ(without_times(testing::internal::GetCapturedStdout()),
              std::string(head) + (message[0] != '\0' ? message : "LoadLibrary error code 126") + tail);
  }
}

// The reason in the first line: the system's own text stands as it is; the
// tool words only what the system left unsaid, and a text cut on the way in
// stays marked as cut.
TEST(Events, TheReasonOfAFailedLoadIsTheSystemsOrWordedForIt) {
  LoadDiagnosis diagnosis;
  std::memset(&diagnosis, 0, sizeof diagnosis);
  const std::string long_path(5000, 'p');
  const struct {
    LoadFailed fact;
    std::string words;
    bool cut;
  } cases[] = {
      {{"m.so", "m.so: invalid ELF header", 0, false, false, diagnosis}, "m.so: invalid ELF header", false},
      {{"m.so", "m.so: inval", 0, true, false, diagnosis}, "m.so: inval", true},
      {{"v.dll", "", 193, false, false, diagnosis}, "LoadLibrary error code 193", false},
      {{"cut.so", "", 0, false, true, diagnosis}, "cut.so: file cut short, not loaded", false},
      {{"", "", 0, false, false, diagnosis}, ": cannot open shared object file: No such file or directory", false},
      {{"m.so", "", 0, false, false, diagnosis}, "unknown error", false},
      {{long_path.c_str(), "", 0, false, true, diagnosis}, long_path.substr(0, load_reason_size - 1), true},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.words.substr(0, 40));
    char words[load_reason_size];
    EXPECT_EQ(load_reason_words(one.fact, words, sizeof words), one.cut);
    EXPECT_EQ(words, one.words);
  }
}

// The default module not found: where the platform names the package that
// installs it (p11-kit's proxy on Linux), both forms name it; any other
// path, or a default that is there but does not load, gets no such line.
TEST(Events, TheDefaultModuleNotFoundNamesItsPackage) {
  LoadDiagnosis diagnosis;
  std::memset(&diagnosis, 0, sizeof diagnosis);
  diagnosis.kind = LoadProblem::not_there;
  diagnosis.searched = true;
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
    const LoadFailed fact{one.path, "not found", 0, false, false, diagnosis};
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
