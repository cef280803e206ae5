// Our token URIs read by p11-kit's own parser: each must parse, decode to
// the token's fields and match the token, for a table of hostile fields.
#include <gtest/gtest.h>
#include <p11-kit/uri.h>

#include <cstring>
#include <string>

#include "uri_of_fields.h"

namespace {

using namespace std::string_literals;

template <std::size_t size>
void fill_field(CK_UTF8CHAR (&field)[size], const std::string& bytes, unsigned char pad) {
  std::memset(field, pad, size);
  std::memcpy(field, bytes.data(), bytes.size() < size ? bytes.size() : size);
}

// The field as p11-kit holds a decoded value: our text (the raw field less
// its trailing blanks and zero bytes) padded with blanks.
template <std::size_t size>
std::string blank_padded(const CK_UTF8CHAR (&field)[size]) {
  std::size_t length = size;
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) {
    --length;
  }
  return std::string(reinterpret_cast<const char*>(field), length) + std::string(size - length, ' ');
}

template <std::size_t size>
std::string bytes_of(const CK_UTF8CHAR (&field)[size]) {
  return std::string(reinterpret_cast<const char*>(field), size);
}

struct Token {
  std::string label;
  std::string manufacturer;
  std::string model;
  std::string serial;
  unsigned char pad;  // what fills each field behind its bytes
};

CK_TOKEN_INFO token_info(const Token& token) {
  CK_TOKEN_INFO info{};
  fill_field(info.label, token.label, token.pad);
  fill_field(info.manufacturerID, token.manufacturer, token.pad);
  fill_field(info.model, token.model, token.pad);
  fill_field(info.serialNumber, token.serial, token.pad);
  return info;
}

std::string uri_of(const CK_TOKEN_INFO& info) {
  return uri_of_fields(info.label, info.manufacturerID, info.model, info.serialNumber);
}

// p11-kit compares whole fields padded with blanks, so it cannot tell a
// trailing blank from none, and a module that pads with zero bytes matches
// no URI in p11-kit that leaves the padding out: it is matched here against
// the same token padded with blanks, and the decoded values are compared
// with the raw fields here.
CK_TOKEN_INFO as_p11_kit_sees_it(const CK_TOKEN_INFO& info) {
  CK_TOKEN_INFO padded = info;
  std::memcpy(padded.label, blank_padded(info.label).data(), sizeof padded.label);
  std::memcpy(padded.manufacturerID, blank_padded(info.manufacturerID).data(), sizeof padded.manufacturerID);
  std::memcpy(padded.model, blank_padded(info.model).data(), sizeof padded.model);
  std::memcpy(padded.serialNumber, blank_padded(info.serialNumber).data(), sizeof padded.serialNumber);
  return padded;
}

const Token tokens[] = {
    {"Demo Token", "SoftHSM project", "SoftHSM v2", "fd7879670ddf443d", ' '},
    {"Demo Token", "SoftHSM project", "SoftHSM v2", "fd7879670ddf443d", 0},
    {"SLB9672", "Infineon", "SLB9672", "0", 0},
    {"Aktiv Co.", "a-b.c_d~e", ":[]@!$'()*+,=&", "x", ' '},
    {" lead  inner ", "\t\r\n", "\x01\x1F\x7F", "ab\0cd"s, ' '},
    {";%/?#", "token=x;serial=y", "%41%", "?a=b&c", ' '},
    {"\"<>\\^`{|}", "pkcs11:", "\xE6\x97\xA5\xE6\x97\xA5", "\x80\xC0\xFF\xFE", ' '},
    {"", "", "", "", ' '},
    {"", "", "", "", 0},
    {"\0 \0"s, " \0 "s, "\0\0"s, "  ", ' '},
    {std::string(32, 'L'), std::string(32, ';'), std::string(16, '\xFF'), std::string(16, '%'), ' '},
};

TEST(P11KitReadsOurUris, EachParsesDecodesToItsFieldsAndMatchesItsToken) {
  for (const Token& token : tokens) {
    const CK_TOKEN_INFO info = token_info(token);
    const std::string uri = uri_of(info);
    SCOPED_TRACE(uri);
    P11KitUri* parsed = p11_kit_uri_new();
    ASSERT_NE(parsed, nullptr);
    const int result = p11_kit_uri_parse(uri.c_str(), P11_KIT_URI_FOR_TOKEN, parsed);
    EXPECT_EQ(result, P11_KIT_URI_OK) << p11_kit_uri_message(result);
    const CK_TOKEN_INFO* decoded = p11_kit_uri_get_token_info(parsed);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(bytes_of(decoded->label), blank_padded(info.label));
    EXPECT_EQ(bytes_of(decoded->manufacturerID), blank_padded(info.manufacturerID));
    EXPECT_EQ(bytes_of(decoded->model), blank_padded(info.model));
    EXPECT_EQ(bytes_of(decoded->serialNumber), blank_padded(info.serialNumber));

    const CK_TOKEN_INFO seen = as_p11_kit_sees_it(info);
    EXPECT_EQ(p11_kit_uri_match_token_info(parsed, &seen), 1);
    // A token padded with blanks only is matched as it is.
    if (std::memcmp(&seen, &info, sizeof info) == 0) {
      EXPECT_EQ(p11_kit_uri_match_token_info(parsed, &info), 1);
    }
    p11_kit_uri_free(parsed);
  }
}

TEST(P11KitReadsOurUris, AUriMatchesNoOtherToken) {
  for (const Token& token : tokens) {
    const CK_TOKEN_INFO info = as_p11_kit_sees_it(token_info(token));
    P11KitUri* parsed = p11_kit_uri_new();
    ASSERT_NE(parsed, nullptr);
    const std::string uri = uri_of(info);
    SCOPED_TRACE(uri);
    ASSERT_EQ(p11_kit_uri_parse(uri.c_str(), P11_KIT_URI_FOR_TOKEN, parsed), P11_KIT_URI_OK);
    // Each field changed in turn: its first byte, or an empty field made
    // non-empty (an empty value names a blank field, not any field).
    CK_UTF8CHAR* fields[] = {nullptr, nullptr, nullptr, nullptr};
    for (int which = 0; which < 4; ++which) {
      CK_TOKEN_INFO other = info;
      fields[0] = other.label;
      fields[1] = other.manufacturerID;
      fields[2] = other.model;
      fields[3] = other.serialNumber;
      fields[which][0] = fields[which][0] == 'Z' ? 'Y' : 'Z';
      EXPECT_EQ(p11_kit_uri_match_token_info(parsed, &other), 0) << "field " << which;
    }
    p11_kit_uri_free(parsed);
  }
}

}  // namespace
