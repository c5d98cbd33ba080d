// The decoder against an oracle written from Unicode's Table 3-7 (well-formed UTF-8 byte
// sequences), on every sequence of one to three bytes and every four-byte sequence that starts
// with F0 to F4.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

namespace {

struct range {
  std::uint8_t low, high;
  [[nodiscard]] bool holds(std::uint8_t b) const { return b >= low && b <= high; }
};

struct table_row {
  std::size_t length;
  std::array<range, 4> bytes;
};

// Table 3-7, row by row.
constexpr std::array<table_row, 9> table = {{
    {1, {{{0x00, 0x7F}}}},
    {2, {{{0xC2, 0xDF}, {0x80, 0xBF}}}},
    {3, {{{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}}},
    {3, {{{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}}},
}};

// How decoding the first character of a sequence ends: after how many bytes, and whether
// they formed a character; `ended` is false when the sequence ran out first.
struct verdict {
  std::size_t bytes;
  bool well_formed;
  bool ended;
  char32_t code_point;
  friend bool operator==(const verdict&, const verdict&) = default;
};

verdict oracle(const std::uint8_t* s, std::size_t n) {
  for (const table_row& row : table) {
    if (!row.bytes[0].holds(s[0])) {
      continue;
    }
    for (std::size_t i = 1; i < row.length; ++i) {
      if (i == n) {
        return {n, false, false, 0};
      }
      if (!row.bytes[i].holds(s[i])) {
        return {i + 1, false, true, 0};
      }
    }
    // The code point from the bit layout of Table 3-6.
    char32_t cp = row.length == 1 ? s[0] : s[0] & (0x7FU >> row.length);
    for (std::size_t i = 1; i < row.length; ++i) {
      cp = (cp << 6U) | (s[i] & 0x3FU);
    }
    return {row.length, true, true, cp};
  }
  return {1, false, true, 0};
}

verdict decode(const std::uint8_t* s, std::size_t n) {
  utf8::decoder d;
  for (std::size_t i = 0; i < n; ++i) {
    switch (d.feed(s[i])) {
      case utf8::decoder::step::more:
        break;
      case utf8::decoder::step::done:
        return {i + 1, true, true, d.code_point()};
      case utf8::decoder::step::invalid:
        return {i + 1, false, true, 0};
    }
  }
  return {n, false, false, 0};
}

// Checks every sequence of `n` bytes whose first byte is in [first_low, first_high]; answers
// how many of them are one well-formed character of exactly n bytes.
std::size_t check_all(std::size_t n, unsigned first_low, unsigned first_high) {
  std::size_t well_formed = 0;
  std::size_t mismatches = 0;
  std::array<std::uint8_t, 4> s{};
  const std::size_t rest = std::size_t{1} << (8 * (n - 1));
  for (unsigned first = first_low; first <= first_high; ++first) {
    for (std::size_t tail = 0; tail < rest; ++tail) {
      s[0] = static_cast<std::uint8_t>(first);
      for (std::size_t i = 1; i < n; ++i) {
        s[i] = static_cast<std::uint8_t>(tail >> (8 * (n - 1 - i)));
      }
      const verdict want = oracle(s.data(), n);
      const verdict got = decode(s.data(), n);
      if (got != want && ++mismatches <= 5) {
        ADD_FAILURE() << "sequence " << std::hex << first << ' ' << tail << ": decoder stops after "
                      << got.bytes << (got.well_formed ? " well-formed" : " ill-formed")
                      << ", oracle after " << want.bytes
                      << (want.well_formed ? " well-formed" : " ill-formed");
      }
      if (want.well_formed && want.bytes == n) {
        ++well_formed;
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
  return well_formed;
}

TEST(Utf8ExhaustiveTest, OneByte) {
  EXPECT_EQ(check_all(1, 0x00, 0xFF), 128U);
}
TEST(Utf8ExhaustiveTest, TwoBytes) {
  EXPECT_EQ(check_all(2, 0x00, 0xFF), 1'920U);
}
TEST(Utf8ExhaustiveTest, ThreeBytes) {
  EXPECT_EQ(check_all(3, 0x00, 0xFF), 61'440U);
}
TEST(Utf8ExhaustiveTest, FourBytesFromF0ToF4) {
  EXPECT_EQ(check_all(4, 0xF0, 0xF4), 1'048'576U);
  // 128 + 1,920 + 61,440 + 1,048,576 = 1,112,064 scalar values: all of Unicode but surrogates.
}

TEST(Utf8DecoderTest, StartsAfreshAfterEachCharacterAndEachError) {
  utf8::decoder d;
  EXPECT_EQ(d.feed(0xE2), utf8::decoder::step::more);
  EXPECT_TRUE(d.in_sequence());
  EXPECT_EQ(d.feed(0x28), utf8::decoder::step::invalid);
  EXPECT_FALSE(d.in_sequence());
  EXPECT_EQ(d.feed(0xC3), utf8::decoder::step::more);
  EXPECT_EQ(d.feed(0xA9), utf8::decoder::step::done);
  EXPECT_EQ(d.code_point(), U'\u00E9');
  EXPECT_EQ(d.feed('x'), utf8::decoder::step::done);
  EXPECT_EQ(d.code_point(), U'x');
}

}  // namespace
