// oaep_decode over any selector, block and capacity, with the heap request
// refused now and then. Input: one byte for the selector, two for the
// capacity (big-endian), one of flags, then the block.
//   selector byte 0x00-0x7F: modulo 3, 0 SHA-1, 1 SHA-256 or 2 SHA-512;
//                 0x80-0xFF: the byte as a negative number (always refused).
//   flags bit 0:  the heap refuses DB.
// The block and the message buffer are heap blocks of their exact size, so
// that any read or write past them is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/heap.h"
#include "crypto/oaep_decode.h"

namespace {

constexpr std::size_t header_size = 4;
constexpr std::uint8_t untouched = 0xA5;

[[noreturn]] void fail() { std::abort(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_size) return 0;
  const std::int32_t selector =
      data[0] < 0x80 ? static_cast<std::int32_t>(data[0] % 3) : static_cast<std::int32_t>(data[0]) - 256;
  const std::uint32_t capacity = (static_cast<std::uint32_t>(data[1]) << 8) | data[2];
  const bool refuse_heap = (data[3] & 1) != 0;

  const std::vector<std::uint8_t> block(data + header_size, data + size);
  const auto k = static_cast<std::uint32_t>(block.size());
  std::vector<std::uint8_t> message(capacity, untouched);
  std::uint32_t message_len = capacity;

  Heap heap;
  heap.refuse(0, refuse_heap ? 1 : 0);
  const OaepDecodeResult result =
      oaep_decode(heap, static_cast<HashSelector>(selector), block.data(), k, message.data(), &message_len);

  const std::uint32_t h_len = selector == 0 ? 20 : selector == 1 ? 32 : 64;
  switch (result) {
    case OaepDecodeResult::ok:
      // M is the tail of DB after lHash and the 0x01: at most k - 2 hLen - 2.
      if (refuse_heap || message_len > capacity || message_len > k - 2 * h_len - 2) fail();
      for (std::uint32_t i = message_len; i < capacity; ++i) {
        if (message[i] != untouched) fail();
      }
      return 0;
    case OaepDecodeResult::bad_hash:
      if (selector >= 0 && selector <= 2) fail();
      break;
    case OaepDecodeResult::bad_format:
      if (k >= 2 * h_len + 2 && k <= h_len + 500 && block[0] == 0) fail();
      break;
    case OaepDecodeResult::block_too_long:
      if (k <= h_len + 500) fail();
      break;
    case OaepDecodeResult::no_memory:
      if (!refuse_heap) fail();
      break;
    case OaepDecodeResult::label_mismatch:
    case OaepDecodeResult::no_separator:
    case OaepDecodeResult::message_too_long:
      break;
  }
  // Every failure leaves the message and its length alone.
  if (message_len != capacity) fail();
  for (std::uint8_t byte : message) {
    if (byte != untouched) fail();
  }
  return 0;
}
