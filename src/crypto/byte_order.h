// Big-endian 32-bit and 64-bit words, the byte order of the digests' message
// words, their output and MGF1's counter.
#pragma once

#include <cstdint>

// The four bytes at `bytes`, most significant first, as one word.
inline std::uint32_t load_be32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// Writes `word` to the four bytes at `bytes`, most significant first.
inline void store_be32(std::uint8_t* bytes, std::uint32_t word) {
  bytes[0] = static_cast<std::uint8_t>(word >> 24);
  bytes[1] = static_cast<std::uint8_t>(word >> 16);
  bytes[2] = static_cast<std::uint8_t>(word >> 8);
  bytes[3] = static_cast<std::uint8_t>(word);
}

// The eight bytes at `bytes`, most significant first, as one word.
inline std::uint64_t load_be64(const std::uint8_t* bytes) {
  return (static_cast<std::uint64_t>(load_be32(bytes)) << 32) | load_be32(bytes + 4);
}

// Writes `word` to the eight bytes at `bytes`, most significant first.
inline void store_be64(std::uint8_t* bytes, std::uint64_t word) {
  store_be32(bytes, static_cast<std::uint32_t>(word >> 32));
  store_be32(bytes + 4, static_cast<std::uint32_t>(word));
}
