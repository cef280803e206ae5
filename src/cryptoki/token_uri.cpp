#include "cryptoki/token_uri.h"

#include <cstring>

namespace {

// The bytes RFC 7512 lets stand as themselves in a path attribute's value
// (pk11-pchar less pct-encoded): unreserved, then pk11-path-res-avail.
constexpr char path_value_specials[] = "-._~:[]@!$'()*+,=&";

bool stands_as_itself(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
    return true;
  }
  return byte != 0 && std::strchr(path_value_specials, byte) != nullptr;
}

// Appends `text` at `out` and returns the end.
char* put_text(char* out, const char* text) {
  const std::size_t size = std::strlen(text);
  std::memcpy(out, text, size);
  return out + size;
}

// Appends "name=" and the field's value, percent-encoded, at `out` and
// returns the end. The caller's buffer holds three bytes for each byte of
// the field.
char* put_attribute(char* out, const char* name, const CK_UTF8CHAR* field, std::size_t length) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  out = put_text(out, name);
  *out++ = '=';
  const std::size_t used = token_field_length(field, length);
  for (std::size_t index = 0; index < used; ++index) {
    const unsigned char byte = field[index];
    if (stands_as_itself(byte)) {
      *out++ = static_cast<char>(byte);
    } else {
      *out++ = '%';
      *out++ = hex_digits[byte >> 4];
      *out++ = hex_digits[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

std::size_t token_field_length(const CK_UTF8CHAR* field, std::size_t length) {
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) {
    --length;
  }
  return length;
}

std::size_t build_token_uri(const CK_TOKEN_INFO& info, char (&uri)[token_uri_capacity]) {
  char* out = put_text(uri, "pkcs11:");
  out = put_attribute(out, "model", info.model, sizeof info.model);
  *out++ = ';';
  out = put_attribute(out, "manufacturer", info.manufacturerID, sizeof info.manufacturerID);
  *out++ = ';';
  out = put_attribute(out, "serial", info.serialNumber, sizeof info.serialNumber);
  *out++ = ';';
  out = put_attribute(out, "token", info.label, sizeof info.label);
  *out = '\0';
  return static_cast<std::size_t>(out - uri);
}
