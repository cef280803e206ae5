#include "mini_json.h"

#include <cctype>

namespace {

struct Reader {
  const std::string& text;
  std::size_t at = 0;

  void skip_space() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }

  bool take(char c) {
    skip_space();
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }

  bool read_string(std::string& out) {
    if (!take('"')) return false;
    while (at < text.size() && text[at] != '"') {
      char c = text[at++];
      if (c == '\\') {
        if (at >= text.size()) return false;
        const char escape = text[at++];
        switch (escape) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'u':
            // Only code points below 0x80 occur in the vector files.
            if (at + 4 > text.size()) return false;
            c = static_cast<char>(std::stoi(text.substr(at, 4), nullptr, 16));
            at += 4;
            break;
          default: c = escape; break;
        }
      }
      out.push_back(c);
    }
    return take('"');
  }

  bool read_value(JsonValue& value) {
    skip_space();
    if (at >= text.size()) return false;
    if (text[at] == '{') {
      ++at;
      value.kind = JsonValue::Kind::object;
      if (take('}')) return true;
      do {
        std::string key;
        JsonValue member;
        if (!read_string(key) || !take(':') || !read_value(member)) return false;
        value.members.emplace_back(std::move(key), std::move(member));
      } while (take(','));
      return take('}');
    }
    if (text[at] == '[') {
      ++at;
      value.kind = JsonValue::Kind::array;
      if (take(']')) return true;
      do {
        JsonValue item;
        if (!read_value(item)) return false;
        value.items.push_back(std::move(item));
      } while (take(','));
      return take(']');
    }
    if (text[at] == '"') {
      value.kind = JsonValue::Kind::string;
      return read_string(value.text);
    }
    value.kind = JsonValue::Kind::scalar;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '-' ||
                                text[at] == '+' || text[at] == '.')) {
      value.text.push_back(text[at++]);
    }
    return !value.text.empty();
  }
};

}  // namespace

const JsonValue* json_find(const JsonValue& object, const std::string& key) {
  for (const auto& member : object.members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

std::string json_string(const JsonValue& object, const std::string& key) {
  const JsonValue* member = json_find(object, key);
  return member != nullptr && member->kind == JsonValue::Kind::string ? member->text : std::string();
}

bool parse_json(const std::string& text, JsonValue& value) {
  Reader reader{text};
  if (!reader.read_value(value)) return false;
  reader.skip_space();
  return reader.at == text.size();
}
