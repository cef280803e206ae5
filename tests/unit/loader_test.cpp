#include <gtest/gtest.h>

#include "app/command_line.h"

#include <string>

#include "app/run.h"
#include "app/text_reporter.h"
#include "cryptoki/module_loader.h"

namespace {

// The test modules are built beside this program, and ctest runs it there.
std::string test_module(const char* name) {
  return std::string("./") + name + USBKEY_MODULE_SUFFIX;
}

int load_quietly(RunContext& run, CryptokiFunctions& functions, const std::string& path, std::string& output) {
  testing::internal::CaptureStdout();
  const int result = load_module(run, functions, path.c_str(), text_reporter()) ? 1 : 0;
  output = testing::internal::GetCapturedStdout();
  return result;
}

TEST(ModuleLoader, TakesAModuleWithAllEntryPoints) {
  RunContext run;
  CryptokiFunctions functions{};
  std::string output;
  ASSERT_EQ(load_quietly(run, functions, test_module("fake_p11"), output), 1);
  EXPECT_EQ(output, "");
  EXPECT_NE(run.module.handle, nullptr);
  const auto* entries = reinterpret_cast<void* const*>(&functions);
  for (std::size_t index = 0; index < sizeof functions / sizeof(void*); ++index) {
    EXPECT_NE(entries[index], nullptr) << "entry " << index;
  }
  unload_cryptoki_module(run.module);
  EXPECT_EQ(run.module.handle, nullptr);
}

TEST(ModuleLoader, TakesAModuleWithOnlyTheFiveRequired) {
  RunContext run;
  CryptokiFunctions functions{};
  std::string output;
  ASSERT_EQ(load_quietly(run, functions, test_module("fake_p11_required"), output), 1);
  EXPECT_EQ(output, "");
  const auto* entries = reinterpret_cast<void* const*>(&functions);
  for (std::size_t index = 0; index < sizeof functions / sizeof(void*); ++index) {
    EXPECT_EQ(entries[index] != nullptr, index < 5) << "entry " << index;
  }
  unload_cryptoki_module(run.module);
}

TEST(ModuleLoader, RefusesAModuleWithoutTheRequiredEntries) {
  // A library that exports none of them, and a module that lacks only
  // C_GetTokenInfo, which the watch calls for every token it sees.
  for (const char* name : {"fake_p11_none", "fake_p11_no_token_info"}) {
    SCOPED_TRACE(name);
    RunContext run;
    CryptokiFunctions functions{};
    std::string output;
    EXPECT_EQ(load_quietly(run, functions, test_module(name), output), 0);
    EXPECT_EQ(output, "[!] Library is missing required PKCS#11 export functions\n");
    EXPECT_EQ(run.module.handle, nullptr);
    const auto* entries = reinterpret_cast<void* const*>(&functions);
    for (std::size_t index = 0; index < sizeof functions / sizeof(void*); ++index) {
      EXPECT_EQ(entries[index], nullptr) << "entry " << index;
    }
  }
}

TEST(ModuleLoader, ReportsAPathThatDoesNotLoad) {
  RunContext run;
  CryptokiFunctions functions{};
  std::string output;
  EXPECT_EQ(load_quietly(run, functions, "./no-such-module" USBKEY_MODULE_SUFFIX, output), 0);
  EXPECT_EQ(output.rfind("[!] Failed to load PKCS#11 library: ./no-such-module" USBKEY_MODULE_SUFFIX " (", 0), 0u);
  EXPECT_NE(output.find(std::string(")\n  Default library: ") + default_module_path + " (" + default_module_words() +
                        ")\n"),
            std::string::npos);
  EXPECT_EQ(run.module.handle, nullptr);
}

// A load that works takes no room from the run's heap for a path with a
// folder: the texts of a failure are made only when it fails.
TEST(ModuleLoader, ALoadThatWorksTakesNothingFromTheHeap) {
  RunContext run;
  run.heap.refuse(0, 1000);
  CryptokiFunctions functions{};
  std::string output;
  ASSERT_EQ(load_quietly(run, functions, test_module("fake_p11"), output), 1);
  EXPECT_EQ(run.heap.allocations_to_refuse, 1000u);
  unload_cryptoki_module(run.module);
}

// A failed load on a heap that refuses one allocation, at each step in
// turn: the reason and the diagnosis are whole, or the lines say what was
// lost (the system's text is then unknown; the diagnosis says the heap ran
// out); the first line is always there.
TEST(ModuleLoader, AFailedLoadOnARefusingHeapIsStillReportedSoundly) {
  const std::string path = "./no-such-module" USBKEY_MODULE_SUFFIX;
  const std::string first_line = "[!] Failed to load PKCS#11 library: " + path + " (";
  const std::string refused_lines =
      "  This program ran out of memory while it looked into why; the system's reason is above.\n"
      "  Close other programs, then try again.\n";
  std::string whole;
  {
    RunContext run;
    CryptokiFunctions functions{};
    ASSERT_EQ(load_quietly(run, functions, path, whole), 0);
  }
  const std::string whole_head = whole.substr(0, whole.find('\n') + 1);
  const std::string whole_tail = whole.substr(whole.find("\n  Default library: ") + 1);
  const std::string default_line = whole_tail.substr(0, whole_tail.find('\n') + 1);
  bool some_refused = false;
  for (std::uint32_t skip = 0; skip < 1000; ++skip) {
    SCOPED_TRACE(skip);
    RunContext run;
    run.heap.refuse(skip, 1);
    CryptokiFunctions functions{};
    std::string output;
    ASSERT_EQ(load_quietly(run, functions, path, output), 0);
    if (run.heap.allocations_to_refuse == 1) {
      EXPECT_EQ(output, whole);
      break;
    }
    some_refused = true;
    const std::string head = output.substr(0, output.find('\n') + 1);
    const std::string tail = output.substr(output.find("\n  Default library: ") + 1);
    EXPECT_TRUE(head == whole_head || head == first_line + "unknown error)\n") << head;
    EXPECT_TRUE(tail == whole_tail || tail == default_line + refused_lines) << tail;
  }
  EXPECT_TRUE(some_refused);
}

// The loader itself prints nothing: it returns what happened, and main's
// reporter says it.
TEST(ModuleLoader, ReturnsWhatHappenedAndPrintsNothing) {
  const struct {
    std::string path;
    LoadOutcome outcome;
  } cases[] = {
      {test_module("fake_p11"), LoadOutcome::loaded},
      {test_module("fake_p11_none"), LoadOutcome::exports_missing},
      {"./no-such-module" USBKEY_MODULE_SUFFIX, LoadOutcome::load_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunContext run;
    CryptokiFunctions functions{};
    testing::internal::CaptureStdout();
    const LoadResult result = load_cryptoki_module(run.module, functions, c.path.c_str(), run.heap);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result.outcome, c.outcome);
    // The system's text, or on Windows its code alone.
    EXPECT_EQ(result.reason.length != 0 || result.code != 0, c.outcome == LoadOutcome::load_failed);
    EXPECT_EQ(run.module.handle != nullptr, c.outcome == LoadOutcome::loaded);
    unload_cryptoki_module(run.module);
  }
}

}  // namespace
