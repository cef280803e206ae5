// The JSON Lines writer over arbitrary bytes as string values and member
// names, nested as the input says. Whatever the bytes, the line must:
//   - be valid UTF-8 with no raw control character (C0, DEL, C1), and parse
//     as one JSON object under a strict reader (no white space, unsigned
//     integers only, no lone surrogate escape);
//   - fit in json_line_capacity with its newline;
//   - hold exactly what was added, each string read back as its bytes with
//     every byte outside a valid UTF-8 sequence replaced by U+FFFD; or, when
//     it ends with "truncated":true, a part of it: the members in order,
//     where a whole text may be missing (the members after it still there),
//     and the last string kept may be cut short;
//   - end with "truncated":true whenever something was cut or left out,
//     marked as left out before it reached the line, or more text pieces
//     were given than are taken.
// The expected strings come from a decoder written here apart from the
// writer's: code points worked out in full, then checked for overlong
// forms, surrogates and the U+10FFFF limit.
//
// Input: a list of operations, each an op byte, a two-byte length (big-
// endian, cut to what is left), then that many bytes:
//   op % 13  0, 1  a string member from the bytes
//            2     a member named by the bytes (up to a NUL), value "k"
//            3, 4  begin an object, an array
//            5     end the latest container
//            6     a number from the first 8 bytes
//            7     true, false or null, by the first byte
//            8     a whole text: the bytes up to a NUL
//            9     a text, the bytes after the first up to a NUL, then
//                  the line marked as missing something when the first
//                  byte is odd
//            10    text pieces: the first byte % 10 of them, the bytes
//                  after it split at each NUL (a missing one is null);
//                  a character split between two pieces is none
//            11    a text in two pieces with room kept behind it: two
//                  bytes of room, one byte for where the text (the bytes
//                  after, up to a NUL) is split
//            12    a whole text with room kept behind it: two bytes of
//                  room, then the bytes up to a NUL
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/json_line.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

// One thing the line holds, in document order. Closing brackets are left
// out: the reader checks that they balance.
struct Token {
  char kind;  // '{', '[', 'k' (member name), 's' (string), 'v' (number, true, false, null)
  std::string text;
  std::size_t depth;  // containers open around it
  bool operator==(const Token& other) const {
    return kind == other.kind && text == other.text && depth == other.depth;
  }
};

void put_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Decodes the character at bytes[0]; returns its size, 0 when the bytes
// there are no valid UTF-8 character.
std::size_t decode_one(const unsigned char* bytes, std::size_t length, std::uint32_t& code_point) {
  static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const unsigned char lead = bytes[0];
  std::size_t size = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    size = 2;
    code_point = lead & 0x1FU;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3;
    code_point = lead & 0x0FU;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4;
    code_point = lead & 0x07U;
  } else {
    return 0;
  }
  if (length < size) return 0;
  for (std::size_t index = 1; index < size; ++index) {
    if ((bytes[index] & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (bytes[index] & 0x3FU);
  }
  if (code_point < smallest[size] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return size;
}

std::string expected_text(const unsigned char* bytes, std::size_t length) {
  std::string out;
  std::size_t index = 0;
  while (index < length) {
    std::uint32_t code_point = 0;
    const std::size_t size = decode_one(bytes + index, length - index, code_point);
    put_utf8(out, size == 0 ? 0xFFFD : code_point);
    index += size == 0 ? 1 : size;
  }
  return out;
}

// A strict reader of exactly what the writer may write.
struct Reader {
  const unsigned char* text;
  std::size_t length;
  std::size_t at;
  std::size_t depth;
  std::vector<Token> tokens;
};

bool read_value(Reader& reader);

bool read_hex4(Reader& reader, std::uint32_t& value) {
  if (reader.length - reader.at < 4) return false;
  value = 0;
  for (int count = 0; count < 4; ++count) {
    const unsigned char digit = reader.text[reader.at++];
    std::uint32_t nibble = 0;
    if (digit >= '0' && digit <= '9') {
      nibble = static_cast<std::uint32_t>(digit - '0');
    } else if (digit >= 'a' && digit <= 'f') {
      nibble = static_cast<std::uint32_t>(digit - 'a') + 10U;
    } else if (digit >= 'A' && digit <= 'F') {
      nibble = static_cast<std::uint32_t>(digit - 'A') + 10U;
    } else {
      return false;
    }
    value = value << 4 | nibble;
  }
  return true;
}

bool read_string(Reader& reader, std::string& out) {
  if (reader.at >= reader.length || reader.text[reader.at] != '"') return false;
  ++reader.at;
  while (reader.at < reader.length) {
    const unsigned char byte = reader.text[reader.at];
    if (byte == '"') {
      ++reader.at;
      return true;
    }
    if (byte == '\\') {
      if (reader.length - reader.at < 2) return false;
      const unsigned char escape = reader.text[reader.at + 1];
      reader.at += 2;
      static constexpr char escapes[] = "\"\\/bfnrt";
      static constexpr char meanings[] = "\"\\/\b\f\n\r\t";
      const char* simple = std::strchr(escapes, escape);
      if (escape != 0 && simple != nullptr) {
        out += meanings[simple - escapes];
        continue;
      }
      std::uint32_t code_point = 0;
      if (escape != 'u' || !read_hex4(reader, code_point)) return false;
      if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;  // the writer escapes no surrogate
      put_utf8(out, code_point);
      continue;
    }
    std::uint32_t code_point = 0;
    const std::size_t size = decode_one(reader.text + reader.at, reader.length - reader.at, code_point);
    if (size == 0 || code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) return false;
    out.append(reinterpret_cast<const char*>(reader.text + reader.at), size);
    reader.at += size;
  }
  return false;
}

bool read_members(Reader& reader, bool object) {
  const char closer = object ? '}' : ']';
  ++reader.at;
  ++reader.depth;
  if (reader.at < reader.length && reader.text[reader.at] == closer) {
    ++reader.at;
    --reader.depth;
    return true;
  }
  while (true) {
    if (object) {
      std::string name;
      if (!read_string(reader, name)) return false;
      reader.tokens.push_back({'k', name, reader.depth});
      if (reader.at >= reader.length || reader.text[reader.at++] != ':') return false;
    }
    if (!read_value(reader) || reader.at >= reader.length) return false;
    const unsigned char next = reader.text[reader.at++];
    if (next == closer) {
      --reader.depth;
      return true;
    }
    if (next != ',') return false;
  }
}

bool read_value(Reader& reader) {
  if (reader.at >= reader.length) return false;
  const unsigned char first = reader.text[reader.at];
  if (first == '{' || first == '[') {
    reader.tokens.push_back({static_cast<char>(first), "", reader.depth});
    return read_members(reader, first == '{');
  }
  if (first == '"') {
    std::string text;
    if (!read_string(reader, text)) return false;
    reader.tokens.push_back({'s', text, reader.depth});
    return true;
  }
  const std::size_t start = reader.at;
  for (const char* literal : {"true", "false", "null"}) {
    const std::size_t size = std::strlen(literal);
    if (reader.length - start >= size && std::memcmp(reader.text + start, literal, size) == 0) {
      reader.at += size;
      reader.tokens.push_back({'v', literal, reader.depth});
      return true;
    }
  }
  while (reader.at < reader.length && reader.text[reader.at] >= '0' && reader.text[reader.at] <= '9') {
    ++reader.at;
  }
  if (reader.at == start || (reader.text[start] == '0' && reader.at - start > 1)) return false;
  reader.tokens.push_back({'v', std::string(reinterpret_cast<const char*>(reader.text + start), reader.at - start),
                           reader.depth});
  return true;
}

// One member as a line of unlimited size would hold it: its name (inside an
// object) and its value, or a container's opener.
struct Member {
  std::vector<Token> tokens;
  bool whole;  // json_add_whole_text: written whole or missing
  bool keeps;  // added with room kept behind it: whole, cut or missing, and the line goes on
};

// What a line of unlimited size would hold: the writer's nesting rules
// without its size limit. Once `ended` (past the depth limit, after too
// many text pieces) nothing more is expected.
struct Model {
  std::vector<bool> is_object;  // of each open container, outermost first
  bool ended;
  bool flagged;  // "truncated" is due whatever fits: something was marked left out, or the line was ended
  std::vector<Member> members;
};

void expect_member(Model& model, const std::string& name, char kind, const std::string& value, bool whole = false,
                   bool keeps = false) {
  if (model.ended) return;
  Member member{{}, whole, keeps};
  if (model.is_object.back()) member.tokens.push_back({'k', name, model.is_object.size()});
  member.tokens.push_back({kind, value, model.is_object.size()});
  model.members.push_back(member);
}

// The bytes of `field` up to its first NUL.
std::string up_to_nul(const unsigned char* field, std::size_t length) {
  std::size_t end = 0;
  while (end < length && field[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(field), end);
}

std::string expected_of(const std::string& bytes) {
  return expected_text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string decimal(std::uint64_t value) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

// Walks the expected members over what the line holds: each is there as
// it was added; or missing, when it is a whole text or one added with room
// kept; or cut short where it stands, when added with room kept; or, the
// last thing the line holds, a string value cut short; after the line
// ended, nothing. An empty text may be there or missing alike, so every
// reading is tried (each state once).
struct Walk {
  const std::vector<Member>& members;
  const std::vector<Token>& got;
  bool truncated;
  std::unordered_set<std::uint64_t> failed;  // states tried without a fit: (member, token, short)

  bool cut_short(const Member& member, std::size_t at) const {
    const std::size_t size = member.tokens.size();
    if (got.size() - at < size ||
        !std::equal(member.tokens.begin(), member.tokens.end() - 1, got.begin() + static_cast<std::ptrdiff_t>(at))) {
      return false;
    }
    const Token& expected = member.tokens.back();
    const Token& kept = got[at + size - 1];
    return kept.kind == 's' && expected.kind == 's' && kept.depth == expected.depth &&
           kept.text.size() < expected.text.size() && expected.text.compare(0, kept.text.size(), kept.text) == 0;
  }

  bool fits(std::size_t index, std::size_t at, bool short_of_model) {
    if (index == members.size()) return at == got.size() && truncated == short_of_model;
    if (at == got.size()) return truncated;  // the line ended here: the rest is missing
    const std::uint64_t state = (static_cast<std::uint64_t>(index) << 33) | (static_cast<std::uint64_t>(at) << 1) |
                                (short_of_model ? 1U : 0U);
    if (failed.count(state) != 0) return false;
    const Member& member = members[index];
    const std::size_t size = member.tokens.size();
    bool fit = false;
    if (got.size() - at >= size &&
        std::equal(member.tokens.begin(), member.tokens.end(), got.begin() + static_cast<std::ptrdiff_t>(at))) {
      fit = fits(index + 1, at + size, short_of_model);
    }
    if (!fit && (member.whole || member.keeps)) fit = fits(index + 1, at, true);
    if (!fit && member.keeps && cut_short(member, at)) fit = fits(index + 1, at + size, true);
    if (!fit && !member.whole && !member.keeps && at + size == got.size() && cut_short(member, at)) fit = truncated;
    if (!fit) failed.insert(state);
    return fit;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  JsonLine line;
  json_begin(line);
  Model model{{true}, false, false, {}};
  model.members.push_back({{{'{', "", 0}}, false, false});

  std::size_t at = 0;
  while (size - at >= 3) {
    const unsigned op = data[at] % 13U;
    std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    // A heap block of the exact size, so that any read past it is caught.
    std::vector<unsigned char> bytes(data + at, data + at + length);
    at += length;
    const unsigned char* field = bytes.data();
    switch (op) {
      case 0:
      case 1:
        json_add_string(line, "label", field, length);
        expect_member(model, "label", 's', expected_text(field, length));
        break;
      case 2: {
        std::string name(bytes.begin(), bytes.end());
        name.resize(std::strlen(name.c_str()));
        json_add_string(line, name.c_str(), "k", 1);
        expect_member(model, expected_text(reinterpret_cast<const unsigned char*>(name.data()), name.size()), 's', "k");
        break;
      }
      case 3:
      case 4:
        if (op == 3) {
          json_begin_object(line, "object");
        } else {
          json_begin_array(line, "array");
        }
        if (!model.ended && model.is_object.size() == json_max_depth) model.ended = model.flagged = true;
        expect_member(model, op == 3 ? "object" : "array", op == 3 ? '{' : '[', "");
        if (!model.ended) model.is_object.push_back(op == 3);
        break;
      case 5:
        json_end_container(line);
        if (!model.ended && model.is_object.size() > 1) model.is_object.pop_back();
        break;
      case 6: {
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < length && index < 8; ++index) value = value << 8 | field[index];
        json_add_number(line, "number", value);
        expect_member(model, "number", 'v', decimal(value));
        break;
      }
      default: {
        const unsigned choice = length > 0 ? field[0] % 3U : 0;
        if (choice == 2) {
          json_add_null(line, "flag");
        } else {
          json_add_bool(line, "flag", choice == 0);
        }
        expect_member(model, "flag", 'v', choice == 2 ? "null" : (choice == 0 ? "true" : "false"));
        break;
      }
      case 8: {
        const std::string text = up_to_nul(field, length);
        json_add_whole_text(line, "path", text.c_str());
        expect_member(model, "path", 's', expected_of(text), true);
        break;
      }
      case 9: {
        // A text, and (its first byte odd) the mark of something that never
        // reached the line.
        const bool lost = length > 0 && (field[0] & 1U) != 0;
        const std::string text = length > 0 ? up_to_nul(field + 1, length - 1) : std::string();
        json_add_text(line, "reason", text.c_str());
        if (lost) json_mark_left_out(line);
        expect_member(model, "reason", 's', expected_of(text));
        if (lost && !model.ended) model.flagged = true;
        break;
      }
      case 10: {
        const std::size_t count = length > 0 ? field[0] % 10U : 0;
        std::vector<std::string> texts;
        for (std::size_t start = 1; start < length && texts.size() < count;) {
          texts.push_back(up_to_nul(field + start, length - start));
          start += texts.back().size() + 1;
        }
        std::vector<const char*> pieces(count, nullptr);
        std::string joined;
        for (std::size_t index = 0; index < texts.size(); ++index) {
          pieces[index] = texts[index].c_str();
          // Each piece is read on its own: a character split between two is none.
          if (index < json_max_text_pieces) joined += expected_of(texts[index]);
        }
        json_add_text_pieces(line, "message", pieces.data(), count);
        expect_member(model, "message", 's', joined);
        if (count > json_max_text_pieces && !model.ended) model.ended = model.flagged = true;
        break;
      }
      case 11:
      case 12: {
        // Room kept behind the text: two bytes of it, then (op 11) where the
        // text is split in two pieces.
        const std::size_t keep = length >= 2 ? (static_cast<std::size_t>(field[0]) << 8 | field[1]) % 4200 : 0;
        const std::size_t skip = op == 11 ? 3 : 2;
        const std::string text = length > skip ? up_to_nul(field + skip, length - skip) : std::string();
        if (op == 11) {
          const std::size_t split = length >= 3 ? field[2] % (text.size() + 1) : 0;
          const std::string head = text.substr(0, split);
          const std::string tail = text.substr(split);
          const char* const pieces[] = {head.c_str(), tail.c_str()};
          json_add_text_pieces_keeping(line, "reason", pieces, 2, keep);
          // Each piece is read on its own: a character split between two is none.
          expect_member(model, "reason", 's', expected_of(head) + expected_of(tail), false, keep > 0);
        } else {
          json_add_whole_text_keeping(line, "path", text.c_str(), keep);
          expect_member(model, "path", 's', expected_of(text), true);
        }
        break;
      }
    }
  }

  const char* text = json_finish(line);
  const std::size_t text_length = std::strlen(text);
  if (text_length != line.length || text_length + 1 > json_line_capacity) fail();

  Reader reader{reinterpret_cast<const unsigned char*>(text), text_length, 0, 0, {}};
  if (text_length == 0 || text[0] != '{' || !read_value(reader) || reader.at != text_length) fail();

  std::vector<Token>& got = reader.tokens;
  const bool truncated = got.size() >= 2 && got[got.size() - 2] == Token{'k', "truncated", 1} &&
                         got.back() == Token{'v', "true", 1};
  if (truncated) got.resize(got.size() - 2);

  Walk walk{model.members, got, truncated, {}};
  if (!walk.fits(0, 0, model.flagged)) fail();
  return 0;
}
