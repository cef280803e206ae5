/*
 * Checks how command-line words become RunOptions, an exit code and printed text, and how the PIN
 * and the wait at exit are settled afterwards. The parsing tests go through one helper that builds
 * an argv and captures standard output, so a case is a list of words with the values expected. The
 * console test replaces the global table of platform calls and puts the real one back. Where no
 * parsing is needed, RunOptions is built by position: path, interval, once, PIN, json, details.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console.h"
#include "app/version.h"
#include "cryptoki/module_loader.h"
#include "platform/platform.h"

namespace {

// The last two members default to false, so a row lists them only where it expects one on. In a
// row with result 2 the values after the result are fillers, since the loop stops at the exit code
// there.
struct ParseCase {
  std::vector<const char*> words;  // after the program name
  int result;
  const char* module_path;
  std::uint32_t interval_ms;
  bool once;
  const char* pin;  // null for none
  bool json = false;
  bool details = false;
};

// Parses the words; what parsing printed lands in `printed` when given.
int parse(const std::vector<const char*>& words, RunOptions& options, std::string* printed = nullptr) {
  // The parser takes a char** with the program name first, as main gets it. The vector holds just
  // argc pointers with no null behind them, so the count alone marks the end.
  std::vector<char*> argv{const_cast<char*>("usbkey-watch")};
  for (const char* word : words) {
    argv.push_back(const_cast<char*>(word));
  }
  // Googletest allows one capture of standard output at a time, so a caller must not have its own
  // running here.
  testing::internal::CaptureStdout();
  const int result = parse_command_line(static_cast<int>(argv.size()), argv.data(), options);
  const std::string output = testing::internal::GetCapturedStdout();
  if (printed != nullptr) {
    *printed = output;
  }
  return result;
}

TEST(CommandLine, ParsesEachCase) {
  const char* dll = default_module_path;
  // An option that takes a value takes the next word whatever it looks like: "-p", "-j" gives the
  // PIN "-j" and leaves JSON off. An interval that converts to 0 gives the default even after an
  // earlier good one, so 500 then 0 ends at 2000, and "-1" wraps to 4294967295 and is then cut to
  // max_interval_ms. After "--" each word is a module path, and the last path wins: "--", "-h",
  // "--", "-p" ends with "-p".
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
      {{"-x"}, 2, dll, 2000, false, nullptr},
      {{"--interval=5"}, parse_continue, dll, 5, false, nullptr},
      {{"-i5"}, parse_continue, dll, 5, false, nullptr},
      {{"--interval=", "-n"}, parse_continue, dll, 2000, true, nullptr},
      {{"-i86400001"}, parse_continue, dll, max_interval_ms, false, nullptr},
      {{"--interval=250abc", "-i", "7"}, parse_continue, dll, 7, false, nullptr},
      {{"-i=5"}, 2, dll, 2000, false, nullptr},
      {{"-interval=5"}, 2, dll, 2000, false, nullptr},
      {{"--interval5"}, 2, dll, 2000, false, nullptr},
      {{"--pin=1234"}, parse_continue, dll, 2000, false, "1234"},
      {{"-p1234"}, parse_continue, dll, 2000, false, "1234"},
      {{"--pin="}, parse_continue, dll, 2000, false, ""},
      {{"--pin==1"}, parse_continue, dll, 2000, false, "=1"},
      {{"-p", "--pin=1234"}, parse_continue, dll, 2000, false, "--pin=1234"},
      {{"--pin=1", "-p2", "--pin", "3", "-p", "4", "--pin=5"}, parse_continue, dll, 2000, false, "5"},
      {{"-p-n"}, parse_continue, dll, 2000, false, "-n"},
      {{"-pin", "1234"}, 2, dll, 2000, false, nullptr},
      {{"-p=1234"}, 2, dll, 2000, false, nullptr},
      {{"--PIN=1234"}, 2, dll, 2000, false, nullptr},
      {{"--pin1234"}, 2, dll, 2000, false, nullptr},
      {{"--pin=1234", "-p"}, 2, dll, 2000, false, nullptr},
      {{"--ONCE"}, 2, dll, 2000, false, nullptr},
      {{"--once=yes"}, 2, dll, 2000, false, nullptr},
      {{"--", "-x"}, parse_continue, "-x", 2000, false, nullptr},
      {{"-n", "--", "-h", "--", "-p"}, parse_continue, "-p", 2000, true, nullptr},
      {{"--", "--pin=1234"}, parse_continue, "--pin=1234", 2000, false, nullptr},
      {{"-p", "--", "-x"}, 2, dll, 2000, false, nullptr},
      {{"-"}, parse_continue, "-", 2000, false, nullptr},
      {{"./-x", "-n"}, parse_continue, "./-x", 2000, true, nullptr},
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
      {{"--JSON"}, 2, dll, 2000, false, nullptr},
      {{"-jn"}, 2, dll, 2000, false, nullptr},
      {{"-x", "-h"}, 2, dll, 2000, false, nullptr},
      {{"-h", "-x"}, 0, dll, 2000, false, nullptr},
      {{"-j", "--help"}, 0, dll, 2000, false, nullptr, true},
      {{"-n", "-V", "-i"}, 0, dll, 2000, true, nullptr},
      {{"--version", "x.dll"}, 0, dll, 2000, false, nullptr},
      {{"-i", "-V"}, parse_continue, dll, 2000, false, nullptr},
      {{"-p", "--version"}, parse_continue, dll, 2000, false, "--version"},
      {{"-v"}, 2, dll, 2000, false, nullptr},
      {{"--VERSION"}, 2, dll, 2000, false, nullptr},
      {{"-Vn"}, 2, dll, 2000, false, nullptr},
      {{"-d", "--details", "-n"}, parse_continue, dll, 2000, true, nullptr, false, true},
      {{"--details", "-j"}, parse_continue, dll, 2000, false, nullptr, true, true},
      {{"-p", "-d"}, parse_continue, dll, 2000, false, "-d"},
      {{"-dn"}, 2, dll, 2000, false, nullptr},
      {{"--DETAILS"}, 2, dll, 2000, false, nullptr},
  };
  for (const ParseCase& c : cases) {
    std::string words;
    for (const char* word : c.words) {
      // The brackets keep an empty word visible: "-p" with an empty value is traced as [-p][].
      words += std::string("[") + word + "]";
    }
    SCOPED_TRACE(words);
    RunOptions options{};
    ASSERT_EQ(parse(c.words, options), c.result);
    if (c.result == 2) {
      continue;  // the run ends; the options are of no interest
    }
    // Help and version, result 0, are compared as well: words before them have taken effect and
    // words after them are not read. So "-n", "--help" leaves once on, and "-h", "-i" ends with 0
    // although -i lacks its value.
    EXPECT_STREQ(options.module_path, c.module_path);
    EXPECT_EQ(options.interval_ms, c.interval_ms);
    EXPECT_EQ(options.once, c.once);
    EXPECT_EQ(options.json, c.json);
    EXPECT_EQ(options.details, c.details);
    // No PIN is a null pointer, while "--pin=" gives a pointer to an empty string.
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
  // On char pointers EXPECT_EQ compares addresses, so this asks for the very word and not an equal
  // text. The words must therefore outlive the options.
  EXPECT_EQ(options.pin, words[1]);
  EXPECT_EQ(options.module_path, words[2]);

  // A joined value is the rest of its word.
  for (const char* word : {"--pin=9999", "-p9999"}) {
    ASSERT_EQ(parse({word}, options), parse_continue);
    EXPECT_EQ(options.pin, std::strchr(word, '9')) << word;
  }
}

// An unknown option is named, then the usage, exit 2; of a word that may
// hold a PIN, the part that may be the PIN is shown as "***", whatever its
// length.
TEST(CommandLine, AnUnknownOptionIsNamedWithoutWhatMayBeAPin) {
  // Where a word begins with -p or with pin after its dashes, in either case, the cut comes right
  // after those letters, or after an "=" that follows them directly: -Psecret shows -P***,
  // -p=secret shows -p=***. Other words are cut after their "=", as in --once=***, or shown whole
  // without one.
  const struct {
    const char* word;
    const char* shown;
  } cases[] = {
      {"-x", "-x"},
      {"--bogus", "--bogus"},
      {"-nj", "-nj"},
      {"--once=yes", "--once=***"},
      {"--pin-code=secret", "--pin***"},
      {"--pinsecret=1", "--pin***"},
      {"--user-pin=secret", "--user-pin=***"},
      {"--PIN=secret", "--PIN=***"},
      {"-pin=secret", "-pin=***"},
      {"-p=secret", "-p=***"},
      {"-P", "-P"},
      {"-Psecret", "-P***"},
      {"-pin", "-pin"},
      {"-pinsecret", "-pin***"},
      {"-PINsecret", "-PIN***"},
      {"--pin", nullptr},  // a missing value, not an unknown option
      {"--pinsecret", "--pin***"},
      {"--Pinsecret", "--Pin***"},
      {"-interval", "-interval"},
      {"-=secret", "-=***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    RunOptions options{};
    std::string printed;
    // The PIN given first puts "secret" in the options too, so the search below would also catch
    // it leaking from there.
    ASSERT_EQ(parse({"-p", "secret", c.word}, options, &printed), 2);
    // Keeps the newline. Without one, find gives npos, npos + 1 wraps to 0, and the empty line
    // fails the comparison.
    const std::string first_line = printed.substr(0, printed.find('\n') + 1);
    if (c.shown != nullptr) {
      EXPECT_EQ(first_line, std::string("[!] Unknown option: ") + c.shown + "\n");
    } else {
      EXPECT_EQ(first_line, "[!] Missing value for --pin\n");
    }
    EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
    EXPECT_EQ(printed.compare(first_line.size(), 6, "Usage:"), 0) << printed;
  }
}

TEST(CommandLine, VersionPrintsItsOneLineAlone) {
  const std::string line = version_line();
  const std::string head = std::string("usbkey-watch ") + program_version() + " (" + program_build() + ", commit ";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  const std::string commit = line.substr(head.size(), line.size() - head.size() - 1);
  EXPECT_TRUE(commit == "unknown" ||
              (commit.size() == 7 && commit.find_first_not_of("0123456789abcdef") == std::string::npos))
      << line;
  EXPECT_EQ(line.back(), ')');

  for (const char* word : {"-V", "--version"}) {
    RunOptions options{};
    std::string printed;
    // The -p at the end has no value and would give 2 if it were read; 0 shows that version ends
    // the parsing.
    ASSERT_EQ(parse({"-n", word, "-p"}, options, &printed), 0);
    EXPECT_EQ(printed, line + "\n");
  }
}

// Decimal only, with the wrap and the ceiling of a 32-bit unsigned long: 0x10 stops at the x and
// gives 0, -4294967295 wraps to 1, and 4294967296 stays at 0xFFFFFFFF. The default for 0 and the
// upper limit are not applied here but when the words are parsed, as ParsesEachCase shows.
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

// A double-click in Explorer gives the program a console of its own
// (GetConsoleProcessList counts 1), whose window closes at exit; a command
// prompt shares its console (2 or more). The console calls are replaced by
// doubles that answer as each case says.
std::uint32_t double_count = 0;
// The doubles capture nothing, so each case hands them its answers through this and double_count.
bool double_input_is_console = false;

TEST(CommandLine, WaitsForEnterOnlyInAConsoleWindowOfItsOwn) {
  // The table is global, so it must go back before the test ends. The checks in between are EXPECT
  // ones, which do not return early and so cannot skip the restoring.
  const PlatformConsoleCalls real = platform_console_calls;
  // Started from a prompt, or by ctest with its input redirected: no wait.
  EXPECT_FALSE(platform_console_is_own());

  platform_console_calls = PlatformConsoleCalls{[] { return double_count; }, [] { return double_input_is_console; }};
  const struct {
    const char* name;
    std::uint32_t count;
    bool input_is_console;
    bool json;
    bool waits;
  } cases[] = {
      {"a double-click: the console is the program's alone", 1, true, false, true},
      {"a command prompt shares the console", 2, true, false, false},
      {"no console at all", 0, false, false, false},
      {"standard input redirected", 1, false, false, false},
      {"JSON mode", 1, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double_count = c.count;
    double_input_is_console = c.input_is_console;
    RunOptions options{"m", 2000, false, nullptr, c.json, false};
    // Just a count of 1 with input from a console and no JSON mode gives the wait; a count of 0 or
    // 2 does not.
    EXPECT_EQ(waits_for_enter_at_exit(options), c.waits);
  }
  platform_console_calls = real;
}

TEST(CommandLine, TheWaitSaysSoAndTakesOneLine) {
  std::FILE* input = std::tmpfile();
  ASSERT_NE(input, nullptr);
  std::fputs("typed\nnext", input);
  std::rewind(input);
  testing::internal::CaptureStdout();
  console_wait_for_enter(input);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nPress Enter to close this window.\n");
  // The wait took "typed" and its newline and no more. This read takes the n, so "ext", without a
  // newline, is left and the second wait runs into the end of the input.
  EXPECT_EQ(std::fgetc(input), 'n');
  // A closed input ends the wait too.
  testing::internal::CaptureStdout();
  console_wait_for_enter(input);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::fgetc(input), EOF);
  std::fclose(input);
}

TEST(CommandLine, PinFromTheCommandLineWinsOverTheEnvironment) {
  // An empty PIN on the command line counts as given, so the environment's value is taken only for
  // a null pointer.
  RunOptions empty_word{"m", 2000, false, "", false, false};
  settle_pin(empty_word, "from-env");
  EXPECT_STREQ(empty_word.pin, "");

  RunOptions given{"m", 2000, false, "1234", false, false};
  settle_pin(given, "from-env");
  EXPECT_STREQ(given.pin, "1234");

  RunOptions none{"m", 2000, false, nullptr, false, false};
  settle_pin(none, "from-env");
  EXPECT_STREQ(none.pin, "from-env");

  RunOptions unset{"m", 2000, false, nullptr, false, false};
  settle_pin(unset, nullptr);
  EXPECT_EQ(unset.pin, nullptr);
}

}  // namespace
