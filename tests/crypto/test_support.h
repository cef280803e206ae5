// Helpers shared by the crypto tests: hex text, the outside vector files and
// the digests as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/digest_self_test.h"

using Bytes = std::vector<std::uint8_t>;

// Bytes of a hex string (upper or lower case, even length, nothing else).
Bytes from_hex(const std::string& hex);
std::string to_hex(const Bytes& bytes);

// The full path of a file in the outside vector folder.
std::string vector_path(const char* name);

// Bytes 1, 8, 15, ...: a message whose value shows where it was cut or shifted.
Bytes pattern_message(std::uint32_t length);

struct DigestKind {
  const char* name;
  OneShotDigest digest;
  std::uint32_t size;
};
extern const DigestKind sha1_kind;
extern const DigestKind sha256_kind;
extern const DigestKind sha512_kind;

// The digest of `message` through `kind`, as one piece split at `split`.
Bytes digest_of(const DigestKind& kind, const Bytes& message, std::uint32_t split);
