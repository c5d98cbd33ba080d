// The allocation-free text of fatal reports and messages.
#include "text/text_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(TextBufferTest, NumbersInDecimalAndPaddedHexadecimal) {
  chunkmodel::text_buffer<128> text;
  text.decimal(0) << ' ';
  text.decimal(4294967295U) << ' ';
  text.decimal(UINT64_MAX) << ' ';
  // The second argument is a minimum width: 0x0A at 2 gives "0a", 0x85 at 4 gives "0085", and
  // 0xE282 at 2 keeps its four digits.
  text.hex(0x0A, 2) << ' ';
  text.hex(0x85, 4) << ' ';
  text.hex(0xE282, 2) << ' ';
  text.signed_decimal(0) << ' ';
  text.signed_decimal(-15) << ' ';
  // INT32_MIN has no positive counterpart in 32 bits, so negating it there would overflow.
  text.signed_decimal(INT32_MIN) << ' ';
  text.signed_decimal(INT32_MAX);
  EXPECT_EQ(text.view(),
            "0 4294967295 18446744073709551615 0a 0085 e282 0 -15 -2147483648 2147483647");
}

TEST(TextBufferTest, CutsOffWhatDoesNotFit) {
  chunkmodel::text_buffer<8> text;
  // Six characters leave room for two, so "gh" is kept and "ij" dropped.
  text << "abcdef"
       << "ghij";
  // The buffer is already full, so no digit may appear.
  text.decimal(12345);
  EXPECT_EQ(text.view(), "abcdefgh");
}

}  // namespace
