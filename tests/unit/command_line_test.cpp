#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

struct ParseCase {
  std::vector<const char*> words;  // after the program name
  int result;
  const char* module_path;
  std::uint32_t interval_ms;
  bool once;
  const char* pin;  // null for none
  bool json = false;
};

int parse(const std::vector<const char*>& words, RunOptions& options) {
  std::vector<char*> argv{const_cast<char*>("usbkey-watch")};
  for (const char* word : words) {
    argv.push_back(const_cast<char*>(word));
  }
  testing::internal::CaptureStdout();
  const int result = parse_command_line(static_cast<int>(argv.size()), argv.data(), options);
  testing::internal::GetCapturedStdout();
  return result;
}

TEST(CommandLine, ParsesEachCase) {
  const char* dll = "velmorant_pkcs11_k7.dll";
  const ParseCase cases[] = {
      {{}, parse_continue, dll, 2000, false, nullptr},
      {{"-n", "--once", "-n"}, parse_continue, dll, 2000, true, nullptr},
      {{"-i", "0"}, parse_continue, dll, 2000, false, nullptr},
      {{"-i", "abc"}, parse_continue, dll, 2000, false, nullptr},
      {{"-i", "0x10"}, parse_continue, dll, 2000, false, nullptr},
      {{"--interval", "250abc"}, parse_continue, dll, 250, false, nullptr},
      {{"-i", "500", "-i", "0"}, parse_continue, dll, 2000, false, nullptr},
      {{"-i", "-h"}, parse_continue, dll, 2000, false, nullptr},
      {{"-i", "86400000"}, parse_continue, dll, 86400000, false, nullptr},
      {{"-i", "86400001"}, parse_continue, dll, max_interval_ms, false, nullptr},
      {{"-i", "4294967295"}, parse_continue, dll, max_interval_ms, false, nullptr},
      {{"-i", "99999999999999999999999"}, parse_continue, dll, max_interval_ms, false, nullptr},
      {{"-i", "-1"}, parse_continue, dll, max_interval_ms, false, nullptr},
      {{"-p", "1234", "--pin", "-n"}, parse_continue, dll, 2000, false, "-n"},
      {{"-p", ""}, parse_continue, dll, 2000, false, ""},
      {{"-x"}, parse_continue, "-x", 2000, false, nullptr},
      {{"--interval=5"}, parse_continue, "--interval=5", 2000, false, nullptr},
      {{"-i5"}, parse_continue, "-i5", 2000, false, nullptr},
      {{"--ONCE"}, parse_continue, "--ONCE", 2000, false, nullptr},
      {{""}, parse_continue, "", 2000, false, nullptr},
      {{"first.dll", "second.dll"}, parse_continue, "second.dll", 2000, false, nullptr},
      {{"-h", "-i"}, 0, dll, 2000, false, nullptr},
      {{"-n", "--help"}, 0, dll, 2000, true, nullptr},
      {{"-i"}, 2, dll, 2000, false, nullptr},
      {{"-n", "--pin"}, 2, dll, 2000, true, nullptr},
      {{"-i", "-p"}, parse_continue, dll, 2000, false, nullptr},
      {{"-j", "--json", "-j"}, parse_continue, dll, 2000, false, nullptr, true},
      {{"--json", "-n", "-i", "10"}, parse_continue, dll, 10, true, nullptr, true},
      {{"-p", "-j"}, parse_continue, dll, 2000, false, "-j"},
      {{"-i", "--json"}, parse_continue, dll, 2000, false, nullptr},
      {{"--JSON"}, parse_continue, "--JSON", 2000, false, nullptr},
      {{"-jn"}, parse_continue, "-jn", 2000, false, nullptr},
      {{"-j", "--help"}, 0, dll, 2000, false, nullptr, true},
  };
  for (const ParseCase& c : cases) {
    std::string words;
    for (const char* word : c.words) {
      words += std::string("[") + word + "]";
    }
    SCOPED_TRACE(words);
    RunOptions options{};
    ASSERT_EQ(parse(c.words, options), c.result);
    if (c.result == 2) {
      continue;  // the run ends; the options are of no interest
    }
    EXPECT_STREQ(options.module_path, c.module_path);
    EXPECT_EQ(options.interval_ms, c.interval_ms);
    EXPECT_EQ(options.once, c.once);
    EXPECT_EQ(options.json, c.json);
    if (c.pin == nullptr) {
      EXPECT_EQ(options.pin, nullptr);
    } else {
      EXPECT_STREQ(options.pin, c.pin);
    }
  }
}

TEST(CommandLine, PathAndPinReferToTheWordsThemselves) {
  std::vector<const char*> words{"-p", "9999", "module.dll"};
  RunOptions options{};
  ASSERT_EQ(parse(words, options), parse_continue);
  EXPECT_EQ(options.pin, words[1]);
  EXPECT_EQ(options.module_path, words[2]);
}

TEST(CommandLine, IntervalConvertsLikeA32BitStrtoul) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"0", 0},          {"", 0},
      {"-", 0},          {"x1", 0},
      {"  42", 42},      {"+7", 7},
      {"007", 7},        {"0x10", 0},
      {"-1", 0xFFFFFFFFU}, {"-4294967295", 1},
      {"-0", 0},         {"4294967295", 0xFFFFFFFFU},
      {"4294967296", 0xFFFFFFFFU}, {"18446744073709551617", 0xFFFFFFFFU},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_interval_value(c.text), c.value) << "[" << c.text << "]";
  }
}

TEST(CommandLine, PinFromTheCommandLineWinsOverTheEnvironment) {
  RunOptions empty_word{"m", 2000, false, "", false};
  settle_pin(empty_word, "from-env");
  EXPECT_STREQ(empty_word.pin, "");

  RunOptions given{"m", 2000, false, "1234", false};
  settle_pin(given, "from-env");
  EXPECT_STREQ(given.pin, "1234");

  RunOptions none{"m", 2000, false, nullptr, false};
  settle_pin(none, "from-env");
  EXPECT_STREQ(none.pin, "from-env");

  RunOptions unset{"m", 2000, false, nullptr, false};
  settle_pin(unset, nullptr);
  EXPECT_EQ(unset.pin, nullptr);
}

}  // namespace
