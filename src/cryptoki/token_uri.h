// The RFC 7512 PKCS#11 URI that names one token, built from its
// CK_TOKEN_INFO, for other tools to find the same token by (p11-kit,
// GnuTLS's p11tool, OpenSSL's pkcs11 provider).
//
// The URI holds four path attributes, always in this order and always all
// four:
//   pkcs11:model=M;manufacturer=F;serial=S;token=L
// from the fields model, manufacturerID, serialNumber and label. Each field
// is the module's raw bytes, not a cleaned text: a URI must match the token
// byte for byte. Only the fixed-length padding goes: the trailing run of
// blanks (0x20) and zero bytes is removed; a blank or zero byte before
// another byte stays.
//
// Every byte of a value is written as itself when RFC 7512 (section 2.3,
// pk11-pchar) lets it stand in a path value, percent-encoded as %XX with
// upper-case hex digits otherwise:
//   as itself:  A-Z a-z 0-9 - . _ ~   (unreserved)
//               : [ ] @ ! $ ' ( ) * + , = &   (pk11-path-res-avail)
//   encoded:    every other byte: blank, control bytes, " # % / ; < > ? \ ^
//               ` { | }, and every byte from 0x7F to 0xFF (so UTF-8 text and
//               bytes that are not text alike).
//
// An empty field (a field of only blanks and zero bytes) is written with its
// attribute and no value ("token="), never left out: a URI without the
// attribute would match a token with any value there (an uninitialised
// SoftHSM2 token, whose label and serial are blank, would then also name
// every initialised one of the same module), and RFC 7512 allows the empty
// value.
#pragma once

#include <cstddef>

#include "cryptoki/cryptoki.h"

// The longest URI and its NUL: "pkcs11:", the four attribute names with
// their "=" and the ";" between them (35 bytes), and every byte of the
// four fields encoded to three (3 * (16 + 32 + 16 + 32) = 288).
inline constexpr std::size_t token_uri_capacity = 7 + 35 + 288 + 1;

// Writes the URI of `info` into `uri`, NUL-terminated, and returns its length
// (without the NUL). Reads only the four fields, each within its fixed
// length; every token fits, so nothing is ever cut.
std::size_t build_token_uri(const CK_TOKEN_INFO& info, char (&uri)[token_uri_capacity]);

// The length of a fixed-length field without its padding: `length` less the
// trailing run of blanks and zero bytes.
std::size_t token_field_length(const CK_UTF8CHAR* field, std::size_t length);
