#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/json_line.h"

namespace {

using namespace std::string_literals;

// The line of one string member "v" made of `bytes`.
std::string string_line(const std::string& bytes, const char* key = "v") {
  JsonLine line;
  json_begin(line);
  json_add_string(line, key, bytes.data(), bytes.size());
  return json_finish(line);
}

std::string hex(const std::string& bytes) {
  std::string text;
  char byte_text[4];
  for (unsigned char byte : bytes) {
    std::snprintf(byte_text, sizeof byte_text, "%02X ", byte);
    text += byte_text;
  }
  return text;
}

const std::string fffd = "\xEF\xBF\xBD";

TEST(JsonLine, StringsBecomeValidJsonAndUtf8) {
  const struct {
    std::string bytes;
    std::string value;  // as written between the quotes
  } cases[] = {
      {"", ""},
      {"Fake Token", "Fake Token"},
      {"a\"b\\c/", "a\\\"b\\\\c/"},
      {"a\0b"s, "a\\u0000b"},
      {"\x7F", "\\u007f"},
      // C1 controls are escaped; U+00A0 just above them passes.
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009f\xC2\xA0"},
      // Valid sequences at the edges of each length and around the surrogates.
      {"\xC3\xA4" "k\xE2\x82\xAC", "\xC3\xA4" "k\xE2\x82\xAC"},
      {"\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
      {"\xF0\x90\x80\x80\xF0\x9F\x94\x91\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF0\x9F\x94\x91\xF4\x8F\xBF\xBF"},
      // One U+FFFD for every byte that is not part of a valid sequence.
      {"\x80", fffd},
      {"a\xBF" "b", "a" + fffd + "b"},
      {"\xE2\x82", fffd + fffd},
      {"\xE2\x82" "A", fffd + fffd + "A"},
      {"\xF0\x9F\x94", fffd + fffd + fffd},
      {"\xC3", fffd},
      {"\xC0\xAF", fffd + fffd},
      {"\xC1\xBF", fffd + fffd},
      {"\xE0\x9F\xBF", fffd + fffd + fffd},
      {"\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xED\xBF\xBF", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
      {"\xFF\xFE", fffd + fffd},
      // A bad byte does not swallow a good character after it.
      {"\xE2\xC3\xA4", fffd + "\xC3\xA4"},
      {"\xC3\x00"s, fffd + "\\u0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    EXPECT_EQ(string_line(c.bytes), "{\"v\":\"" + c.value + "\"}");
  }
}

TEST(JsonLine, EveryC0ControlCharacterIsEscaped) {
  std::string bytes;
  std::string value;
  char escape[8];
  for (int byte = 0; byte < 0x20; ++byte) {
    bytes += static_cast<char>(byte);
    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
    value += escape;
  }
  EXPECT_EQ(string_line(bytes), "{\"v\":\"" + value + "\"}");
}

TEST(JsonLine, MembersNestAndClose) {
  JsonLine line;
  json_begin(line);
  json_add_text(line, "event", "token");
  json_add_number(line, "slot", 0);
  json_add_number(line, "max", UINT64_MAX);
  json_add_number(line, "rv", 0xFFFFFFFFUL);
  json_add_text(line, "none", nullptr);
  json_begin_object(line, "oaep");
  json_add_bool(line, "yes", true);
  json_begin_array(line, "variants");
  json_begin_object(line, "ignored key");
  json_add_null(line, "rv");
  json_end_container(line);
  json_add_number(line, "ignored key", 7);
  json_add_text(line, nullptr, "x");
  json_begin_array(line, nullptr);
  json_end_container(line);
  json_end_container(line);
  json_begin_object(line, "empty");
  json_end_container(line);
  json_add_bool(line, "no", false);
  json_end_container(line);
  json_end_container(line);  // the outer object stays open
  json_add_text(line, "key \"quoted\"", "last");
  json_begin_object(line, "left open");
  json_begin_array(line, "too");
  EXPECT_STREQ(json_finish(line),
               "{\"event\":\"token\",\"slot\":0,\"max\":18446744073709551615,\"rv\":4294967295,\"none\":null,"
               "\"oaep\":{\"yes\":true,\"variants\":[{\"rv\":null},7,\"x\",[]],\"empty\":{},\"no\":false},"
               "\"key \\\"quoted\\\"\":\"last\",\"left open\":{\"too\":[]}}");

  // A finished line takes nothing more.
  json_add_number(line, "late", 1);
  json_end_container(line);
  EXPECT_STREQ(json_finish(line), "{\"event\":\"token\",\"slot\":0,\"max\":18446744073709551615,\"rv\":4294967295,"
                                  "\"none\":null,\"oaep\":{\"yes\":true,\"variants\":[{\"rv\":null},7,\"x\",[]],"
                                  "\"empty\":{},\"no\":false},\"key \\\"quoted\\\"\":\"last\",\"left open\":{\"too\":[]}}");

  JsonLine empty;
  json_begin(empty);
  EXPECT_STREQ(json_finish(empty), "{}");
}

TEST(JsonLine, ContainersBeyondTheDepthAreLeftOut) {
  JsonLine line;
  json_begin(line);
  for (std::size_t depth = 1; depth <= json_max_depth; ++depth) {
    json_begin_array(line, "a");
  }
  json_add_number(line, nullptr, 1);
  for (std::size_t depth = 1; depth <= json_max_depth; ++depth) {
    json_end_container(line);
  }
  json_add_number(line, "after", 2);
  const std::string open(json_max_depth - 1, '[');
  const std::string close(json_max_depth - 1, ']');
  EXPECT_EQ(json_finish(line), "{\"a\":" + open + close + ",\"truncated\":true}");
}

// Room for members in a fresh line: the capacity less "{", "}", the newline
// and the reserve for ,"truncated":true.
constexpr std::size_t member_room = json_line_capacity - 3 - 17;

TEST(JsonLine, AStringThatDoesNotFitIsCutAtACharacterBoundary) {
  const struct {
    std::string character;
    std::string written;
  } cases[] = {
      {"a", "a"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
      {"\x01", "\\u0001"},
      {"\"", "\\\""},
      {"\xFF", fffd},
  };
  // Keys of each length shift where the cut falls within a character.
  const char* keys[] = {"k", "ke", "key", "key4", "key_5", "key__6"};
  for (const auto& c : cases) {
    for (const char* key : keys) {
      SCOPED_TRACE(hex(c.character) + key);
      std::string bytes;
      while (bytes.size() < json_line_capacity) {
        bytes += c.character;
      }
      const std::string text = string_line(bytes, key);
      const std::string head = "{\"" + std::string(key) + "\":\"";
      const std::string tail = "\",\"truncated\":true}";
      ASSERT_LE(text.size() + 1, json_line_capacity);
      EXPECT_GT(text.size() + 1 + c.written.size(), json_line_capacity);
      ASSERT_EQ(text.substr(0, head.size()), head);
      ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
      const std::string value = text.substr(head.size(), text.size() - head.size() - tail.size());
      ASSERT_EQ(value.size() % c.written.size(), 0U);
      for (std::size_t at = 0; at < value.size(); at += c.written.size()) {
        ASSERT_EQ(value.compare(at, c.written.size(), c.written), 0) << "at " << at;
      }
    }
  }
}

TEST(JsonLine, AMemberFitsToTheLastByteOrIsLeftOutWhole) {
  // "v":"..." takes 6 bytes around its value, ,"n":5 takes 6.
  const std::string fits(member_room - 6 - 6, 'a');
  JsonLine line;
  json_begin(line);
  json_add_string(line, "v", fits.data(), fits.size());
  json_add_number(line, "n", 5);
  std::string text = json_finish(line);
  EXPECT_EQ(text, "{\"v\":\"" + fits + "\",\"n\":5}");
  EXPECT_EQ(text.size() + 17 + 1, json_line_capacity);

  const std::string one_more = fits + "a";
  json_begin(line);
  json_add_string(line, "v", one_more.data(), one_more.size());
  json_add_number(line, "n", 5);
  json_add_bool(line, "b", true);
  json_begin_object(line, "o");
  json_add_null(line, "inside");
  json_end_container(line);
  json_add_text(line, "s", "");
  EXPECT_EQ(json_finish(line), "{\"v\":\"" + one_more + "\",\"truncated\":true}");

  const std::string whole_room(member_room - 6, 'a');
  json_begin(line);
  json_add_string(line, "v", whole_room.data(), whole_room.size());
  json_add_number(line, "n", 5);
  EXPECT_EQ(json_finish(line), "{\"v\":\"" + whole_room + "\",\"truncated\":true}");

  // The first member that does not fit ends the line, even when a later one would.
  const std::string leaves_four(member_room - 6 - 4, 'a');
  json_begin(line);
  json_add_string(line, "v", leaves_four.data(), leaves_four.size());
  json_begin_array(line, "list");
  json_add_number(line, nullptr, 1);
  json_end_container(line);
  json_add_number(line, "n", 5);
  json_add_bool(line, "b", true);
  EXPECT_EQ(json_finish(line), "{\"v\":\"" + leaves_four + "\",\"truncated\":true}");
}

TEST(JsonLine, NothingFitsButTheTruncationMark) {
  std::string key(json_line_capacity, 'k');
  JsonLine line;
  json_begin(line);
  json_add_number(line, key.c_str(), 1);
  EXPECT_STREQ(json_finish(line), "{\"truncated\":true}");
}

// A text that never reached the line whole (the heap refused it room):
// the line says something is missing, and takes more members as before.
TEST(JsonLine, SomethingLeftOutBeforeTheLineMarksIt) {
  JsonLine line;
  json_begin(line);
  json_add_text(line, "reason", "unknown error");
  json_mark_left_out(line);
  json_add_number(line, "after", 1);
  EXPECT_STREQ(json_finish(line), "{\"reason\":\"unknown error\",\"after\":1,\"truncated\":true}");
  // Nothing on a finished line, nor on one never begun.
  json_mark_left_out(line);
  EXPECT_STREQ(json_finish(line), "{\"reason\":\"unknown error\",\"after\":1,\"truncated\":true}");
  JsonLine unbegun{};
  json_mark_left_out(unbegun);
  EXPECT_FALSE(unbegun.left_out);
}

// A start event with a module path of 4,988 characters: the path is left
// out whole rather than cut, and the members after it are written.
TEST(JsonLine, AWholeTextThatDoesNotFitIsLeftOutAndTheLineGoesOn) {
  // "module":"..." takes 11 bytes around its value, ,"interval_ms":2000 takes 19.
  const struct {
    std::size_t length;
    const char* tail;  // behind the module's value, or the whole line when it is left out
    bool written;
  } cases[] = {
      {member_room - 11 - 19, "\",\"interval_ms\":2000}", true},
      // The module fits, the number after it no longer does.
      {member_room - 11, "\",\"truncated\":true}", true},
      {member_room - 10, "{\"interval_ms\":2000,\"truncated\":true}", false},
      {4988, "{\"interval_ms\":2000,\"truncated\":true}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string path(c.length, 'p');
    JsonLine line;
    json_begin(line);
    json_add_whole_text(line, "module", path.c_str());
    json_add_number(line, "interval_ms", 2000);
    const std::string text = json_finish(line);
    EXPECT_EQ(text, c.written ? "{\"module\":\"" + path + c.tail : std::string(c.tail));
    EXPECT_LE(text.size() + 1, json_line_capacity);
  }

  // Left out after a member, and when the line is already full.
  const std::string long_path(4988, 'p');
  JsonLine line;
  json_begin(line);
  json_add_text(line, "event", "start");
  json_add_whole_text(line, "module", long_path.c_str());
  json_add_whole_text(line, "uri", "pkcs11:token=a");
  json_add_whole_text(line, "none", nullptr);
  EXPECT_STREQ(json_finish(line), "{\"event\":\"start\",\"uri\":\"pkcs11:token=a\",\"none\":null,\"truncated\":true}");
  json_begin(line);
  json_add_string(line, "v", long_path.data(), long_path.size());
  json_add_whole_text(line, "uri", "pkcs11:token=a");
  const std::string full = json_finish(line);
  EXPECT_EQ(full.find("uri"), std::string::npos);
  EXPECT_EQ(full.substr(full.size() - 19), "\",\"truncated\":true}");
}

// Room kept for what follows: a text cut to keep it, or a whole text left
// out, marks the line without filling it, and the member after it is
// written; with nothing kept, the cut fills the line as before.
TEST(JsonLine, ATextAddedWithRoomKeptLeavesItForTheMembersAfter) {
  const std::string text(5000, 't');
  // ,"code":126 takes 11 bytes.
  constexpr std::size_t code_size = 11;
  const struct {
    const char* what;
    bool whole;     // json_add_whole_text_keeping; else json_add_text_keeping, or in two pieces
    std::size_t length;
    std::size_t keep;
    bool written;   // the text's member is there
    bool cut;       // and cut
    bool followed;  // "code" is there
  } cases[] = {
      {"a cut text keeps the room", false, 5000, code_size, true, true, true},
      {"a short text is whole", false, 10, code_size, true, false, true},
      {"more kept than the line holds", false, 10, json_line_capacity, false, false, true},
      {"nothing kept: the line is full", false, 5000, 0, true, true, false},
      {"a whole text that does not fit with the room kept", true, member_room - 11, code_size, false, false, true},
      {"a whole text that fits with it", true, member_room - 11 - code_size, code_size, true, false, true},
  };
  JsonLine line;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string value = text.substr(0, c.length);
    for (const bool in_pieces : {false, true}) {
      if (c.whole && in_pieces) {
        continue;
      }
      SCOPED_TRACE(in_pieces ? "in two pieces" : "in one");
      const std::string head = value.substr(0, value.size() / 2);
      const std::string tail = value.substr(value.size() / 2);
      const char* const pieces[] = {head.c_str(), tail.c_str()};
      json_begin(line);
      if (c.whole) {
        json_add_whole_text_keeping(line, "v", value.c_str(), c.keep);
      } else if (in_pieces) {
        json_add_text_pieces_keeping(line, "v", pieces, 2, c.keep);
      } else {
        json_add_text_keeping(line, "v", value.c_str(), c.keep);
      }
      json_add_number(line, "code", 126);
      const std::string finished = json_finish(line);
      EXPECT_LE(finished.size() + 1, json_line_capacity);
      const std::size_t start = finished.find("\"v\":\"");
      EXPECT_EQ(start != std::string::npos, c.written) << finished;
      if (c.written) {
        const std::size_t end = finished.find('"', start + 5);
        EXPECT_EQ(end - start - 5 < c.length, c.cut);
      }
      EXPECT_EQ(finished.find("\"code\":126") != std::string::npos, c.followed) << finished;
      EXPECT_EQ(finished.find("\"truncated\":true") != std::string::npos, c.cut || !c.written);
    }
  }
  // A null text is a null member.
  json_begin(line);
  json_add_text_keeping(line, "v", nullptr, 11);
  EXPECT_STREQ(json_finish(line), "{\"v\":null}");
}

TEST(JsonLine, TextPiecesAreWrittenAsTheirConcatenation) {
  std::string path;
  while (path.size() < json_line_capacity) {
    path += "\xE6\x97\xA5";
  }
  const struct {
    std::vector<const char*> pieces;
  } cases[] = {
      {{}},
      {{"one"}},
      {{"Failed to load PKCS#11 library: ", "/lib/x.so", " (", "no such file", ")"}},
      {{"a", nullptr, "", "b\"\x01"}},
      {{"cut: ", path.c_str(), " (never seen)"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8"}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const char* piece : c.pieces) {
      joined += piece != nullptr ? piece : "";
    }
    SCOPED_TRACE(joined.substr(0, 40));
    JsonLine line;
    json_begin(line);
    json_add_text_pieces(line, "v", c.pieces.data(), c.pieces.size());
    const std::string text = json_finish(line);
    EXPECT_EQ(text, string_line(joined));
  }
  JsonLine line;
  // A character split across two pieces is no character.
  const char* split[] = {"\xE6", "\x97\xA5"};
  json_begin(line);
  json_add_text_pieces(line, "v", split, 2);
  EXPECT_EQ(json_finish(line), "{\"v\":\"" + fffd + fffd + fffd + "\"}");

  const char* nine[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  json_begin(line);
  json_add_text_pieces(line, "v", nine, 9);
  json_add_number(line, "n", 1);
  EXPECT_STREQ(json_finish(line), "{\"v\":\"12345678\",\"truncated\":true}");
}

TEST(JsonLine, TimesInRfc3339WithMilliseconds) {
  const struct {
    PlatformUtcTime time;
    const char* text;
  } cases[] = {
      {{2026, 12, 16, 17, 30, 42, 123}, "2026-12-16T17:30:42.123Z"},
      {{1970, 1, 1, 0, 0, 0, 0}, "1970-01-01T00:00:00.000Z"},
      {{2016, 12, 31, 23, 59, 60, 7}, "2016-12-31T23:59:60.007Z"},
      {{999, 2, 29, 9, 5, 1, 50}, "0999-02-29T09:05:01.050Z"},
      {{12345, 13, 0, 24, 60, 61, 1000}, "9999-12-01T23:59:60.999Z"},
      {{0, 0, 32, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}, "0000-01-31T23:59:60.999Z"},
  };
  for (const auto& c : cases) {
    char text[utc_time_text_size];
    format_utc_time(c.time, text);
    EXPECT_STREQ(text, c.text);
  }

  JsonLine line;
  json_begin(line);
  json_add_time(line, "time", cases[0].time);
  EXPECT_STREQ(json_finish(line), "{\"time\":\"2026-12-16T17:30:42.123Z\"}");
}

TEST(JsonLine, TheSystemClockReadsAsAPlausibleUtcTime) {
  const PlatformUtcTime now = platform_utc_now();
  EXPECT_GE(now.year, 2024U);
  EXPECT_LT(now.year, 2200U);
  EXPECT_GE(now.month, 1U);
  EXPECT_LE(now.month, 12U);
  EXPECT_GE(now.day, 1U);
  EXPECT_LE(now.day, 31U);
  EXPECT_LE(now.hour, 23U);
  EXPECT_LE(now.minute, 59U);
  EXPECT_LE(now.second, 60U);
  EXPECT_LE(now.millisecond, 999U);
}

}  // namespace
