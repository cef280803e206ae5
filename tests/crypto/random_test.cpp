// Random bytes from the system: the whole buffer filled, nothing beyond it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace {

TEST(PlatformRandom, FillsTheBufferAndNothingElse) {
  EXPECT_TRUE(platform_random_bytes(nullptr, 0));

  // Large enough that Linux may hand it over in pieces. Every byte value
  // shows up in 100,000 random bytes, and the last 32 bytes are not all the
  // fill value, except with a probability far below 2^-200.
  constexpr std::size_t size = 100000;
  std::vector<std::uint8_t> buffer(size + 16, 0x00);
  ASSERT_TRUE(platform_random_bytes(buffer.data(), size));
  bool seen[256] = {};
  for (std::size_t i = 0; i < size; ++i) {
    seen[buffer[i]] = true;
  }
  for (int value = 0; value < 256; ++value) {
    EXPECT_TRUE(seen[value]) << value;
  }
  bool tail_written = false;
  for (std::size_t i = size - 32; i < size; ++i) {
    tail_written = tail_written || buffer[i] != 0x00;
  }
  EXPECT_TRUE(tail_written);
  for (std::size_t i = size; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], 0x00) << "byte " << i << " beyond the buffer written";
  }

  // Two draws of a seed's size differ.
  std::uint8_t first[32];
  std::uint8_t second[32];
  ASSERT_TRUE(platform_random_bytes(first, sizeof first));
  ASSERT_TRUE(platform_random_bytes(second, sizeof second));
  EXPECT_NE(std::vector<std::uint8_t>(first, first + 32), std::vector<std::uint8_t>(second, second + 32));
}

}  // namespace
