/*
 * Turns hex text into bytes and back, makes test messages, and runs any digest through one table
 * entry, so that a test can loop over digests and split points with the same code.
 */
#include "test_support.h"

#include <cstdio>

#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes from_hex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // The high digit comes first: "2f" gives 2 * 16 + 15 = 47.
    bytes.push_back(static_cast<std::uint8_t>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])));
  }
  return bytes;
}

std::string to_hex(const Bytes& bytes) {
  std::string hex;
  // Two digits and the NUL that snprintf adds.
  char pair[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

std::string vector_path(const char* name) { return std::string(USBKEY_VECTORS_DIR) + "/" + name; }

Bytes pattern_message(std::uint32_t length) {
  Bytes message(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    // Wraps modulo 256: index 37 gives 260, stored as 4. As 7 is odd, no value repeats within 256
    // bytes.
    message[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  return message;
}

// The size must match what the function writes, as digest_of allocates exactly that much.
const DigestKind sha1_kind = {"SHA-1", sha1_digest, sha1_digest_size};
const DigestKind sha256_kind = {"SHA-256", sha256_digest, sha256_digest_size};
const DigestKind sha512_kind = {"SHA-512", sha512_digest, sha512_digest_size};

Bytes digest_of(const DigestKind& kind, const Bytes& message, std::uint32_t split) {
  // Each piece in a block of its own size, so that a read past a piece is
  // seen by the address sanitizer; an empty piece is passed as null.
  const auto length = static_cast<std::uint32_t>(message.size());
  // `split` must not exceed the message's length; 0 or the full length leaves one piece empty.
  Bytes first(message.begin(), message.begin() + split);
  Bytes second(message.begin() + split, message.end());
  Bytes digest(kind.size);
  kind.digest(first.empty() ? nullptr : first.data(), split, second.empty() ? nullptr : second.data(),
              length - split, digest.data());
  return digest;
}
