// Just enough JSON to read the Wycheproof vector files in a test: objects,
// arrays, strings (the escapes those files use), and numbers, true, false
// and null kept as their text.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct JsonValue {
  enum class Kind { object, array, string, scalar };
  Kind kind = Kind::scalar;
  std::string text;  // string contents, or the scalar as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;
};

// The member of `object` named `key`, null when absent.
const JsonValue* json_find(const JsonValue& object, const std::string& key);
// The text of a string member, empty when absent or not a string.
std::string json_string(const JsonValue& object, const std::string& key);

// Parses the whole of `text`; false on any syntax error.
bool parse_json(const std::string& text, JsonValue& value);
