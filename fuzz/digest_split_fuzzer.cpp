// SHA-1, SHA-256 and SHA-512 of any input split anywhere must equal the digest of
// the input as one piece. Input: two bytes for the split point (big-endian,
// taken modulo length + 1), then the message. Messages above the 503-byte
// limit must give all-zero digests, split or not. Each piece is a heap block
// of its exact size, so that any read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace {

using Digest = void (*)(const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t*);

void check(Digest digest, std::uint32_t digest_size, const std::vector<std::uint8_t>& message, std::uint32_t split) {
  const auto length = static_cast<std::uint32_t>(message.size());
  const std::vector<std::uint8_t> first(message.begin(), message.begin() + split);
  const std::vector<std::uint8_t> second(message.begin() + split, message.end());
  std::uint8_t whole[sha512_digest_size + 1];
  std::uint8_t pieces[sha512_digest_size + 1];
  whole[digest_size] = 0xA5;
  pieces[digest_size] = 0xA5;
  digest(message.data(), length, nullptr, 0, whole);
  digest(first.data(), split, second.data(), length - split, pieces);
  if (std::memcmp(whole, pieces, digest_size) != 0) std::abort();
  if (whole[digest_size] != 0xA5 || pieces[digest_size] != 0xA5) std::abort();
  if (length > 503) {
    for (std::uint32_t i = 0; i < digest_size; ++i) {
      if (whole[i] != 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::vector<std::uint8_t> message(data + 2, data + size);
  const std::size_t split_point = (static_cast<std::size_t>(data[0]) << 8) | data[1];
  const auto split = static_cast<std::uint32_t>(split_point % (message.size() + 1));
  check(sha1_digest, sha1_digest_size, message, split);
  check(sha256_digest, sha256_digest_size, message, split);
  check(sha512_digest, sha512_digest_size, message, split);
  return 0;
}
