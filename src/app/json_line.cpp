#include "app/json_line.h"

#include <cstring>

#include "app/console.h"

namespace {

// What json_finish may still add to a full line, besides the closers.
constexpr char truncated_member[] = ",\"truncated\":true";
constexpr std::size_t truncated_member_size = sizeof truncated_member - 1;

// The longest text one source character becomes: "\u00xx".
constexpr std::size_t max_unit_size = 6;

constexpr unsigned char replacement_character[] = {0xEF, 0xBF, 0xBD};  // U+FFFD

// Bytes kept free for what closes the line: a bracket for each open
// container, the "truncated" member and the newline.
std::size_t tail_reserve(const JsonLine& line) {
  return line.depth + truncated_member_size + 1;
}

// Bytes that members may still take.
std::size_t room(const JsonLine& line) {
  return json_line_capacity - tail_reserve(line) - line.length;
}

void append(JsonLine& line, const void* bytes, std::size_t size) {
  std::memcpy(line.text + line.length, bytes, size);
  line.length += size;
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`
// (Unicode's table of well-formed byte sequences), or 0 when the first byte
// begins none: not a lead byte, a sequence cut short by `length`, an
// overlong form, a surrogate or a code point above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* bytes, std::size_t length) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) {
    return 1;
  }
  std::size_t size = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead == 0xE0) {
    size = 3;
    second_low = 0xA0;  // below: overlong
  } else if (lead == 0xED) {
    size = 3;
    second_high = 0x9F;  // above: a surrogate
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    size = 3;
  } else if (lead == 0xF0) {
    size = 4;
    second_low = 0x90;  // below: overlong
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    size = 4;
  } else if (lead == 0xF4) {
    size = 4;
    second_high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return 0;
  }
  if (length < size || bytes[1] < second_low || bytes[1] > second_high) {
    return 0;
  }
  for (std::size_t index = 2; index < size; ++index) {
    if ((bytes[index] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return size;
}

// Writes into `unit` what the character at the start of `bytes` becomes in a
// JSON string; returns its size and sets `consumed` to the source bytes it
// stands for.
std::size_t encode_character(const unsigned char* bytes, std::size_t length, unsigned char (&unit)[max_unit_size],
                             std::size_t& consumed) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  consumed = utf8_sequence_length(bytes, length);
  if (consumed == 0) {
    consumed = 1;
    std::memcpy(unit, replacement_character, sizeof replacement_character);
    return sizeof replacement_character;
  }
  // The control characters: C0, DEL and C1 (U+0080 to U+009F is C2 80 to C2 9F).
  unsigned int control = 0x100;
  if (consumed == 1 && (bytes[0] < 0x20 || bytes[0] == 0x7F)) {
    control = bytes[0];
  } else if (consumed == 2 && bytes[0] == 0xC2 && bytes[1] <= 0x9F) {
    control = bytes[1];
  }
  if (control < 0x100) {
    unit[0] = '\\';
    unit[1] = 'u';
    unit[2] = '0';
    unit[3] = '0';
    unit[4] = static_cast<unsigned char>(hex_digits[control >> 4]);
    unit[5] = static_cast<unsigned char>(hex_digits[control & 0xF]);
    return 6;
  }
  if (bytes[0] == '"' || bytes[0] == '\\') {
    unit[0] = '\\';
    unit[1] = bytes[0];
    return 2;
  }
  std::memcpy(unit, bytes, consumed);
  return consumed;
}

// A run of bytes of one string value.
struct Piece {
  const unsigned char* bytes;
  std::size_t length;
};

// Appends the pieces, one after the other, as one quoted JSON string,
// keeping `after` bytes free behind it. With `may_cut`, a string that does
// not fit whole is cut after its last whole character and the line marked
// full (or, with bytes kept free for members still to come, marked as cut
// while it takes them); without, nothing is written. Returns false when
// nothing was written.
bool append_string(JsonLine& line, const Piece* pieces, std::size_t count, std::size_t after, bool may_cut) {
  const std::size_t start = line.length;
  if (room(line) < 2 + after) {
    return false;
  }
  const std::size_t limit = line.length + room(line) - 1 - after;  // where the closing quote may go at the latest
  line.text[line.length++] = '"';
  bool cut = false;
  for (std::size_t piece = 0; piece < count && !cut; ++piece) {
    const unsigned char* bytes = pieces[piece].bytes;
    const std::size_t length = pieces[piece].length;
    std::size_t index = 0;
    while (index < length) {
      unsigned char unit[max_unit_size];
      std::size_t consumed = 0;
      const std::size_t size = encode_character(bytes + index, length - index, unit, consumed);
      if (line.length + size > limit) {
        if (!may_cut) {
          line.length = start;
          return false;
        }
        cut = true;
        (after > 0 ? line.left_out : line.full) = true;
        break;
      }
      append(line, unit, size);
      index += consumed;
    }
  }
  line.text[line.length++] = '"';
  return true;
}

bool append_string(JsonLine& line, const unsigned char* bytes, std::size_t length, std::size_t after,
                   bool may_cut) {
  const Piece piece{bytes, length};
  return append_string(line, &piece, 1, after, may_cut);
}

// Writes the comma and the member's name (inside an object), making sure
// that `value_size` more bytes fit behind them. Returns false, with nothing
// written and the line full, when they do not; false too, with nothing
// written, when there is no line to add to.
bool begin_member(JsonLine& line, const char* key, std::size_t value_size) {
  if (line.depth == 0 || line.full) {
    return false;
  }
  const std::size_t start = line.length;
  const std::size_t current = line.depth - 1;
  bool written = true;
  if (line.has_members[current]) {
    written = room(line) > 0;
    if (written) {
      line.text[line.length++] = ',';
    }
  }
  if (written && line.closers[current] == '}') {
    const char* name = key != nullptr ? key : "";
    written = append_string(line, reinterpret_cast<const unsigned char*>(name), std::strlen(name), 1 + value_size,
                            false);
    if (written) {
      line.text[line.length++] = ':';
    }
  }
  if (!written || room(line) < value_size) {
    line.length = start;
    line.full = true;
    return false;
  }
  line.has_members[current] = true;
  return true;
}

// Whether a member named `key` (one of ours: plain ASCII) with an empty
// string value still fits with `keep` bytes left free behind it. When it
// does not, the member is left out, and the line marked as cut but not
// full. Always true with nothing kept.
bool fits_before_kept(JsonLine& line, const char* key, std::size_t keep) {
  if (keep == 0 || line.depth == 0 || line.full) {
    return true;  // as without room kept: begin_member decides
  }
  const std::size_t name_size = line.closers[line.depth - 1] == '}' ? std::strlen(key != nullptr ? key : "") + 3 : 0;
  if (room(line) >= 1 + name_size + 2 + keep) {
    return true;
  }
  line.left_out = true;
  return false;
}

void add_literal(JsonLine& line, const char* key, const char* literal) {
  const std::size_t size = std::strlen(literal);
  if (begin_member(line, key, size)) {
    append(line, literal, size);
  }
}

void begin_container(JsonLine& line, const char* key, char opener, char closer) {
  if (line.depth == 0) {
    return;
  }
  // The new container's closer joins the reserve: two bytes in all.
  if (line.full || line.depth == json_max_depth || !begin_member(line, key, 2)) {
    line.full = true;
    ++line.skipped;
    return;
  }
  line.text[line.length++] = opener;
  line.closers[line.depth] = closer;
  line.has_members[line.depth] = false;
  ++line.depth;
}

void close_container(JsonLine& line) {
  --line.depth;
  line.text[line.length++] = line.closers[line.depth];
}

// Brings `value` into [low, high].
std::uint32_t clamp(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return value < low ? low : (value > high ? high : value);
}

// Writes `value` as `digits` decimal digits, with leading zeros.
char* put_digits(char* out, std::uint32_t value, int digits) {
  for (int index = digits - 1; index >= 0; --index) {
    out[index] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

}  // namespace

void json_begin(JsonLine& line) {
  line.text[0] = '{';
  line.length = 1;
  line.closers[0] = '}';
  line.has_members[0] = false;
  line.depth = 1;
  line.skipped = 0;
  line.full = false;
  line.left_out = false;
}

void json_add_string(JsonLine& line, const char* key, const void* bytes, std::size_t length) {
  if (!begin_member(line, key, 2)) {
    return;
  }
  append_string(line, static_cast<const unsigned char*>(bytes), length, 0, true);
}

void json_add_text_pieces(JsonLine& line, const char* key, const char* const* pieces, std::size_t count) {
  json_add_text_pieces_keeping(line, key, pieces, count, 0);
}

void json_add_text_pieces_keeping(JsonLine& line, const char* key, const char* const* pieces, std::size_t count,
                                  std::size_t keep) {
  if (!fits_before_kept(line, key, keep) || !begin_member(line, key, 2 + keep)) {
    return;
  }
  Piece runs[json_max_text_pieces] = {};
  std::size_t used = 0;
  for (; used < count && used < json_max_text_pieces; ++used) {
    const char* piece = pieces[used] != nullptr ? pieces[used] : "";
    runs[used] = Piece{reinterpret_cast<const unsigned char*>(piece), std::strlen(piece)};
  }
  append_string(line, runs, used, keep, true);
  if (count > used) {
    line.full = true;
  }
}

void json_add_text_keeping(JsonLine& line, const char* key, const char* text, std::size_t keep) {
  if (text == nullptr) {
    json_add_null(line, key);
  } else {
    json_add_text_pieces_keeping(line, key, &text, 1, keep);
  }
}

void json_mark_left_out(JsonLine& line) {
  if (line.depth > 0) {
    line.left_out = true;
  }
}

void json_add_whole_text(JsonLine& line, const char* key, const char* text) {
  json_add_whole_text_keeping(line, key, text, 0);
}

void json_add_whole_text_keeping(JsonLine& line, const char* key, const char* text, std::size_t keep) {
  if (text == nullptr) {
    json_add_null(line, key);
    return;
  }
  if (line.depth == 0 || line.full) {
    return;
  }
  if (!fits_before_kept(line, key, keep)) {
    return;
  }
  const std::size_t start = line.length;
  const bool had_members = line.has_members[line.depth - 1];
  if (!begin_member(line, key, 2)) {
    return;
  }
  if (!append_string(line, reinterpret_cast<const unsigned char*>(text), std::strlen(text), keep, false)) {
    line.length = start;
    line.has_members[line.depth - 1] = had_members;
    line.left_out = true;
  }
}

std::size_t json_room(const JsonLine& line) {
  return line.depth == 0 || line.full ? 0 : room(line);
}

void json_add_text(JsonLine& line, const char* key, const char* text) {
  if (text == nullptr) {
    json_add_null(line, key);
  } else {
    json_add_string(line, key, text, std::strlen(text));
  }
}

void json_add_number(JsonLine& line, const char* key, std::uint64_t value) {
  char digits[20];  // 18446744073709551615
  std::size_t used = sizeof digits;
  do {
    digits[--used] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (begin_member(line, key, sizeof digits - used)) {
    append(line, digits + used, sizeof digits - used);
  }
}

void json_add_bool(JsonLine& line, const char* key, bool value) {
  add_literal(line, key, value ? "true" : "false");
}

void json_add_null(JsonLine& line, const char* key) {
  add_literal(line, key, "null");
}

void json_add_time(JsonLine& line, const char* key, const PlatformUtcTime& time) {
  char text[utc_time_text_size];
  format_utc_time(time, text);
  json_add_string(line, key, text, utc_time_text_size - 1);
}

void json_begin_object(JsonLine& line, const char* key) {
  begin_container(line, key, '{', '}');
}

void json_begin_array(JsonLine& line, const char* key) {
  begin_container(line, key, '[', ']');
}

void json_end_container(JsonLine& line) {
  if (line.skipped > 0) {
    --line.skipped;
  } else if (line.depth > 1) {
    close_container(line);
  }
}

const char* json_finish(JsonLine& line) {
  if (line.depth > 0) {
    while (line.depth > 1) {
      close_container(line);
    }
    if (line.full || line.left_out) {
      const std::size_t skip_comma = line.has_members[0] ? 0 : 1;
      append(line, truncated_member + skip_comma, truncated_member_size - skip_comma);
    }
    close_container(line);
    line.skipped = 0;
  }
  line.text[line.length] = '\0';
  return line.text;
}

void json_end_and_print(JsonLine& line) {
  console_write_line(json_finish(line));
}

void format_utc_time(const PlatformUtcTime& time, char (&text)[utc_time_text_size]) {
  char* out = put_digits(text, clamp(time.year, 0, 9999), 4);
  *out++ = '-';
  out = put_digits(out, clamp(time.month, 1, 12), 2);
  *out++ = '-';
  out = put_digits(out, clamp(time.day, 1, 31), 2);
  *out++ = 'T';
  out = put_digits(out, clamp(time.hour, 0, 23), 2);
  *out++ = ':';
  out = put_digits(out, clamp(time.minute, 0, 59), 2);
  *out++ = ':';
  out = put_digits(out, clamp(time.second, 0, 60), 2);
  *out++ = '.';
  out = put_digits(out, clamp(time.millisecond, 0, 999), 3);
  *out++ = 'Z';
  *out = '\0';
}
