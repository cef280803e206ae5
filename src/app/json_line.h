// JSON Lines output: one event is built into one JSON object in a fixed
// buffer, then written as one line through console_write_line, so that every
// line a reader gets is a whole object.
//
// Strings are taken as bytes, whatever they hold, and always come out as
// valid JSON and valid UTF-8:
//   - a valid UTF-8 sequence passes through, but for the control characters;
//   - the control characters U+0000 to U+001F, U+007F and U+0080 to U+009F
//     become \u00xx (lowercase hex), '"' becomes \" and '\' becomes \\;
//   - every byte that is not part of a valid UTF-8 sequence (a lone
//     continuation byte, a sequence cut short, an overlong form, a surrogate,
//     a code point above U+10FFFF, 0xC0, 0xC1, 0xF5 to 0xFF) becomes U+FFFD,
//     one for each such byte.
//
// A line holds at most json_line_capacity bytes, its newline included. The
// writer keeps room at every step for the brackets still to close and for a
// closing `"truncated":true` member, so the line stays valid JSON whatever
// is added. Nothing is cut or left out in silence: json_finish adds
// `"truncated":true` as the last member of the outer object whenever
// something was.
//   - a string value that does not fit whole is cut after its last whole
//     character (never inside a UTF-8 sequence or an escape);
//   - a member whose name or other value does not fit is left out whole;
//   - from the first cut or left-out member on, the line is full: every later
//     member and container is left out, but for a text added with room kept
//     for what follows (json_add_text_pieces_keeping and the like);
//   - but for json_add_whole_text, whose value means nothing in part (a
//     path, a URI): a value that does not fit leaves the member out whole,
//     and the members after it are still written when they fit;
//   - json_mark_left_out says that something never reached the line (a
//     text its source could not hold whole: the heap refused it room).
// Texts whose length nothing outside the program fixes (a path, the
// system's reason, a list of folders) reach the line whole, however long:
// this is the one place where they are cut to a size.
// A line where nothing was cut or left out has no "truncated" member.
//
// Use: json_begin, then the members in order (json_begin_object or
// json_begin_array opens a container, json_end_container closes the latest
// one), then json_end_and_print (or json_finish to get the text). A `key` is
// the member's name inside an object and is ignored inside an array; names
// are ours, plain ASCII (they are escaped all the same). A finished line, or
// one value-initialised ({}), takes nothing more until json_begin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The most bytes one line takes, its newline included. The largest event
// (a token with all its texts and its slot's made of bytes that become
// three, every flag set) takes under 3 KB; only a very long module path or
// system message fills a line.
inline constexpr std::size_t json_line_capacity = 4096;

// The most containers open at once, the outer object included.
inline constexpr std::size_t json_max_depth = 8;

struct JsonLine {
  char text[json_line_capacity + 1];  // the line so far; NUL-terminated by json_finish
  std::size_t length;                 // bytes used in text
  char closers[json_max_depth];       // the closing bracket of each open container, outermost first
  bool has_members[json_max_depth];   // whether the container at that depth has a member yet
  std::size_t depth;                  // containers open; 0 before json_begin and after json_finish
  std::size_t skipped;                // containers begun once the line was full, not written
  bool full;                          // something was cut or left out: nothing more is added
  bool left_out;                      // a text was cut or left out, or never came, while the line takes more
};

// The most pieces json_add_text_pieces joins; more make the line full.
inline constexpr std::size_t json_max_text_pieces = 8;

// Starts the line: the outer object's "{".
void json_begin(JsonLine& line);

// A string member made of `length` bytes, NULs included, cut at a character
// boundary when it does not fit. `bytes` may be null when `length` is 0.
void json_add_string(JsonLine& line, const char* key, const void* bytes, std::size_t length);

// A string member from a NUL-terminated text; null gives a null member.
void json_add_text(JsonLine& line, const char* key, const char* text);

// A string member made of `count` NUL-terminated texts one after the other
// (a null one counts as empty), without a buffer of the caller's to join
// them in: as json_add_string would write their concatenation, but that
// each piece is read on its own, so a UTF-8 sequence split between two
// pieces is no character (each of its bytes becomes U+FFFD). At most
// json_max_text_pieces are taken; more make the line full.
void json_add_text_pieces(JsonLine& line, const char* key, const char* const* pieces, std::size_t count);

// A string member from a NUL-terminated text that is written whole or not
// at all: when it does not fit, the member is left out, the line gets
// "truncated", and later members are still written when they fit. Null
// gives a null member.
void json_add_whole_text(JsonLine& line, const char* key, const char* text);

// The bytes that members may still take: 0 once the line is full.
std::size_t json_room(const JsonLine& line);

// As json_add_text, json_add_text_pieces and json_add_whole_text, but with
// `keep` bytes left free behind the member for the members still to come
// (measured with json_room). A text cut to keep them, or left out, gets the
// line its "truncated" without filling it: the members after it are still
// written. With `keep` 0, as the functions above.
void json_add_text_keeping(JsonLine& line, const char* key, const char* text, std::size_t keep);
void json_add_text_pieces_keeping(JsonLine& line, const char* key, const char* const* pieces, std::size_t count,
                                  std::size_t keep);
void json_add_whole_text_keeping(JsonLine& line, const char* key, const char* text, std::size_t keep);

// Gives the line its "truncated" without cutting anything in it, and
// without filling it: something of the event never reached the line (its
// source lost it: the heap refused a text room). Nothing on a line not
// begun or finished.
void json_mark_left_out(JsonLine& line);

// An unsigned number in decimal (any CK_ULONG).
void json_add_number(JsonLine& line, const char* key, std::uint64_t value);

void json_add_bool(JsonLine& line, const char* key, bool value);

void json_add_null(JsonLine& line, const char* key);

// A string member with the time in RFC 3339 form, as format_utc_time writes it.
void json_add_time(JsonLine& line, const char* key, const PlatformUtcTime& time);

// Opens an object or an array as a member; beyond json_max_depth the line is
// full and the container is left out.
void json_begin_object(JsonLine& line, const char* key);
void json_begin_array(JsonLine& line, const char* key);

// Closes the latest open container (never the outer object).
void json_end_container(JsonLine& line);

// Closes every open container, adds `"truncated":true` when the line is full,
// and returns the text without its newline, NUL-terminated. Once finished,
// the line stays as it is until the next json_begin.
const char* json_finish(JsonLine& line);

// json_finish, then one console_write_line of the text (in either mode).
void json_end_and_print(JsonLine& line);

// "2026-12-16T17:30:42.123Z" and its NUL.
inline constexpr std::size_t utc_time_text_size = 25;

// Writes `time` as an RFC 3339 UTC time with milliseconds. Each field is
// first brought into its range (year 0 to 9999, month 1 to 12, day 1 to 31,
// hour 0 to 23, minute 0 to 59, second 0 to 60, millisecond 0 to 999), so
// the text always has its 24 characters.
void format_utc_time(const PlatformUtcTime& time, char (&text)[utc_time_text_size]);
