/*
 * Checks the text that describe_rv writes for a return value: the number as eight upper-case hex
 * digits, then the name in parentheses where it has one, and how that text is cut for a small
 * buffer. Both tests fill the buffer with 'x' first, so that a missing terminator or a write past
 * the given size shows.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cryptoki/rv_names.h"

namespace {

TEST(DescribeRv, RendersNumberAndKnownName) {
  const struct {
    CK_RV rv;
    const char* text;
  } cases[] = {
      {0x0, "0x00000000 (=CKR_OK)"},
      {0x30, "0x00000030 (=CKR_DEVICE_ERROR)"},
      {0x31, "0x00000031 (=CKR_DEVICE_MEMORY)"},
      {0x32, "0x00000032 (=CKR_DEVICE_REMOVED)"},
      {0x54, "0x00000054 (=CKR_FUNCTION_NOT_SUPPORTED)"},
      {0xE0, "0x000000E0 (=CKR_TOKEN_NOT_PRESENT)"},
      {0xE1, "0x000000E1 (=CKR_TOKEN_NOT_RECOGNIZED)"},
      {0x190, "0x00000190 (=CKR_CRYPTOKI_NOT_INITIALIZED)"},
      {0x191, "0x00000191 (=CKR_CRYPTOKI_ALREADY_INITIALIZED)"},
      {0xA0, "0x000000A0"},
      {0xE2, "0x000000E2"},
      {0x6, "0x00000006"},
      {0x7FFFFFFF, "0x7FFFFFFF"},
      {0x80000000, "0x80000000 (=CKR_VENDOR_DEFINED)"},
      {0x80000001, "0x80000001 (=CKR_VENDOR_DEFINED)"},
      {0xFFFFFFFF, "0xFFFFFFFF (=CKR_VENDOR_DEFINED)"},
  };
  for (const auto& c : cases) {
    char text[rv_text_size];
    std::memset(text, 'x', sizeof text);
    describe_rv(c.rv, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(DescribeRv, CutsTheTextToTheBuffer) {
  char text[16];
  std::memset(text, 'x', sizeof text);
  // A size of 10 holds nine characters and the terminator, so "0x00000191" loses its last digit.
  describe_rv(0x191, text, 10);
  EXPECT_STREQ(text, "0x0000019");
  EXPECT_EQ(text[10], 'x');  // nothing written past the given size

  char untouched = 'x';
  describe_rv(0x191, &untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

}  // namespace
