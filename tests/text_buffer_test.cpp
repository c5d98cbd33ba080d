// The allocation-free text of fatal reports and messages.
#include "chunkmodel/text_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(TextBufferTest, NumbersInDecimalAndPaddedHexadecimal) {
  chunkmodel::text_buffer<64> text;
  text.number(0) << ' ';
  text.number(4294967295U) << ' ';
  text.number(UINT64_MAX) << ' ';
  text.number(0x0A, 16, 2) << ' ';
  text.number(0x85, 16, 4) << ' ';
  text.number(0xE282, 16, 2);
  EXPECT_EQ(text.view(), "0 4294967295 18446744073709551615 0a 0085 e282");
}

TEST(TextBufferTest, CutsOffWhatDoesNotFit) {
  chunkmodel::text_buffer<8> text;
  text << "abcdef"
       << "ghij";
  text.number(12345);
  EXPECT_EQ(text.view(), "abcdefgh");
}

}  // namespace
