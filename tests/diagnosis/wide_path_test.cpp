// The Windows platform's conversions between the tool's UTF-8 and the
// UTF-16 of the wide calls, and the long form of a path: both sides of
// MAX_PATH and of the longest path and name, a network path, a path
// already in the long form, text that is not UTF-8, and a text cut to its
// room.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/wide_windows.h"

namespace {

std::wstring made(const std::string& path, WidePathResult expected) {
  WideText wide;
  EXPECT_EQ(wide_path(path.c_str(), wide), expected) << path.substr(0, 80);
  return wide.text != nullptr ? std::wstring(wide.text, wide.length) : std::wstring();
}

TEST(WidePath, TakesTheLongFormPastMaxPathOnly) {
  const std::string folder = "C:\\" + std::string(200, 'a') + "\\";
  const std::string within = folder + std::string(259 - folder.size(), 'f');  // 259 with no NUL: MAX_PATH with it
  const std::string past = within + "f";
  EXPECT_EQ(made(within, WidePathResult::ready), std::wstring(within.begin(), within.end()));
  EXPECT_EQ(made(past, WidePathResult::ready), L"\\\\?\\" + std::wstring(past.begin(), past.end()));
  // Made full first: forward slashes and ".." resolved, which the long form
  // leaves to nobody.
  const std::string dotted = "C:/" + std::string(200, 'a') + "/x/../" + std::string(100, 'f');
  EXPECT_EQ(made(dotted, WidePathResult::ready),
            L"\\\\?\\C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(100, L'f'));
  const std::string network = "\\\\server\\share\\" + std::string(150, 'n') + "\\" + std::string(150, 'n');
  EXPECT_EQ(made(network, WidePathResult::ready),
            L"\\\\?\\UNC\\server\\share\\" + std::wstring(150, L'n') + L"\\" + std::wstring(150, L'n'));
  const std::string prefixed = "\\\\?\\C:\\" + std::string(200, 'p') + "\\" + std::string(200, 'p');
  EXPECT_EQ(made(prefixed, WidePathResult::ready), std::wstring(prefixed.begin(), prefixed.end()));
  // A bare name is searched by the system, never made full.
  EXPECT_EQ(made("p11.dll", WidePathResult::ready), L"p11.dll");
  // Characters beyond ASCII, one of them outside the BMP.
  EXPECT_EQ(made("C:\\Soci\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\\p.dll", WidePathResult::ready),
            L"C:\\Soci\u00E9t\u00E9 \u65E5\u672C \U0001F600\\p.dll");
}

TEST(WidePath, RefusesWhatWindowsCannotTake) {
  // A name of 255 units, and of 256; a path of 32,766 units with the
  // prefix, and of 32,767.
  made("C:\\" + std::string(255, 'n'), WidePathResult::ready);
  made("C:\\" + std::string(256, 'n'), WidePathResult::too_long);
  std::string longest = "C:";
  while (longest.size() + 201 < 32763) {
    longest += "\\" + std::string(200, 'd');
  }
  longest += "\\" + std::string(32761 - longest.size(), 'f');
  EXPECT_EQ(made(longest, WidePathResult::ready).size(), 32766u);
  made(longest + "f", WidePathResult::too_long);
  made(std::string(40000, 'x'), WidePathResult::too_long);
  made("C:\\\xC3(.dll", WidePathResult::invalid);
}

TEST(WidePath, CutsUtf8AtAWholeCharacter) {
  char text[8];
  // "aé日" is 1 + 2 + 3 bytes: with its NUL it needs 7.
  EXPECT_TRUE(utf8_from_wide(L"a\u00E9\u65E5", text, 7));
  EXPECT_STREQ(text, "a\xC3\xA9\xE6\x97\xA5");
  EXPECT_FALSE(utf8_from_wide(L"a\u00E9\u65E5", text, 6));
  EXPECT_STREQ(text, "a\xC3\xA9");
  EXPECT_FALSE(utf8_from_wide(L"\U0001F600", text, 4));
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(utf8_from_wide(L"\U0001F600", text, 5));
  EXPECT_STREQ(text, "\xF0\x9F\x98\x80");
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_TRUE(utf8_from_wide(lone, text, sizeof text));
  EXPECT_STREQ(text, "a\xEF\xBF\xBD" "b");
}

}  // namespace
