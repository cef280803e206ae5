#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cryptoki/token_uri.h"

namespace {

using namespace std::string_literals;

// `bytes` at the start of `field`, the rest filled with `pad`; bytes beyond
// the field are dropped.
template <std::size_t size>
void fill_field(CK_UTF8CHAR (&field)[size], const std::string& bytes, unsigned char pad = ' ') {
  std::memset(field, pad, size);
  std::memcpy(field, bytes.data(), bytes.size() < size ? bytes.size() : size);
}

std::string repeat(const std::string& text, std::size_t count) {
  std::string repeated;
  for (std::size_t index = 0; index < count; ++index) {
    repeated += text;
  }
  return repeated;
}

std::string uri_of(const CK_TOKEN_INFO& info) {
  char uri[token_uri_capacity];
  std::memset(uri, 'X', sizeof uri);
  const std::size_t length = build_token_uri(info, uri);
  EXPECT_EQ(std::strlen(uri), length);
  return uri;
}

// The URI of a token whose label is `label` padded with `pad`, the other
// fields fixed.
std::string uri_with_label(const std::string& label, unsigned char pad = ' ') {
  CK_TOKEN_INFO info{};
  fill_field(info.label, label, pad);
  fill_field(info.manufacturerID, "Maker");
  fill_field(info.model, "M1");
  fill_field(info.serialNumber, "42");
  return uri_of(info);
}

TEST(TokenUri, EncodesEachByteOutsideThePathCharactersOfRfc7512) {
  const struct {
    std::string label;
    unsigned char pad;
    std::string value;  // as written after "token="
  } cases[] = {
      {"Demo Token", ' ', "Demo%20Token"},
      {"Demo Token", 0, "Demo%20Token"},
      // Trailing padding goes, a mixed run of it too; leading and inner blanks stay.
      {"ab \0 \0"s, ' ', "ab"},
      {"  two  blanks", ' ', "%20%20two%20%20blanks"},
      // A zero byte before another byte is a byte of the field.
      {"ab\0cd"s, 0, "ab%00cd"},
      // Unreserved and the path's own specials stand as themselves.
      {"Aktiv Co.", ' ', "Aktiv%20Co."},
      {"a-b.c_d~e", ' ', "a-b.c_d~e"},
      {":[]@!$'()*+,=&", ' ', ":[]@!$'()*+,=&"},
      // What would end or change the value, and what is not allowed at all.
      {";%/?#", ' ', "%3B%25%2F%3F%23"},
      {"\"<>\\^`{|}", ' ', "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\t\r\n\x01\x1F\x7F", ' ', "%09%0D%0A%01%1F%7F"},
      // UTF-8 text, and bytes that are no text, alike.
      {"\xE6\x97\xA5", ' ', "%E6%97%A5"},
      {"\x80\xC0\xFF\xFE", ' ', "%80%C0%FF%FE"},
      // Only padding: the attribute stays, with an empty value.
      {"", ' ', ""},
      {"", 0, ""},
      {"\0 \0 "s, ' ', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(uri_with_label(c.label, c.pad), "pkcs11:model=M1;manufacturer=Maker;serial=42;token=" + c.value);
  }
}

TEST(TokenUri, EveryByteValueIsEitherItselfOrItsUpperCaseHex) {
  const std::string itself =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:[]@!$'()*+,=&";
  for (int byte = 0; byte < 0x100; ++byte) {
    // An "x" behind it, so that a blank or a zero byte is no padding.
    const std::string label = std::string(1, static_cast<char>(byte)) + "x";
    char encoded[4];
    std::snprintf(encoded, sizeof encoded, "%%%02X", static_cast<unsigned>(byte));
    const bool plain = itself.find(static_cast<char>(byte)) != std::string::npos;
    SCOPED_TRACE(byte);
    EXPECT_EQ(uri_with_label(label, ' '), "pkcs11:model=M1;manufacturer=Maker;serial=42;token=" +
                                              (plain ? label.substr(0, 1) : std::string(encoded)) + "x");
  }
}

TEST(TokenUri, FullFieldsAreWrittenWholeUpToTheCapacity) {
  CK_TOKEN_INFO info{};
  // Visible characters to the last byte of each field: nothing is padding.
  fill_field(info.model, std::string(16, 'm'));
  fill_field(info.manufacturerID, std::string(32, 'f'));
  fill_field(info.serialNumber, std::string(16, 's'));
  fill_field(info.label, std::string(31, 'l') + "Z");
  EXPECT_EQ(uri_of(info), "pkcs11:model=" + std::string(16, 'm') + ";manufacturer=" + std::string(32, 'f') +
                              ";serial=" + std::string(16, 's') + ";token=" + std::string(31, 'l') + "Z");

  // The longest URI: every byte of every field encoded, to the last byte of
  // the buffer; the bytes around the fields are never read.
  struct {
    unsigned char before[8];
    CK_TOKEN_INFO info;
    unsigned char after[8];
  } guarded;
  std::memset(&guarded, ';', sizeof guarded);
  const std::string longest = uri_of(guarded.info);
  EXPECT_EQ(longest.size() + 1, token_uri_capacity);
  EXPECT_EQ(longest, "pkcs11:model=" + repeat("%3B", 16) + ";manufacturer=" + repeat("%3B", 32) +
                         ";serial=" + repeat("%3B", 16) + ";token=" + repeat("%3B", 32));
}

TEST(TokenUri, EmptyAndAllPaddingFieldsKeepTheirAttribute) {
  CK_TOKEN_INFO zeros{};
  EXPECT_EQ(uri_of(zeros), "pkcs11:model=;manufacturer=;serial=;token=");
  CK_TOKEN_INFO blanks;
  std::memset(&blanks, ' ', sizeof blanks);
  EXPECT_EQ(uri_of(blanks), "pkcs11:model=;manufacturer=;serial=;token=");
}

TEST(TokenUri, FieldLengthDropsOnlyTheTrailingPadding) {
  const struct {
    std::string field;
    std::size_t length;
  } cases[] = {
      {"", 0}, {" ", 0}, {"\0"s, 0}, {"a", 1}, {" a", 2}, {"a \0 \0"s, 1}, {"a\0b\0"s, 3}, {"\ta\t", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(token_field_length(reinterpret_cast<const CK_UTF8CHAR*>(c.field.data()), c.field.size()), c.length);
  }
}

}  // namespace
