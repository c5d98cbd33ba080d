#pragma once

// The reader's table of cases: input bytes and what reading them must give. The tests check
// every row; the fuzzer starts from the same inputs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "choice_reader.hpp"

namespace choice_cases {

using kind = choice_reader::error::kind;

struct ReadRow {
  std::string name;
  std::string input;
  std::size_t reads;  // bytes the reader fetches before it stops
  std::int32_t value = 0;
  std::size_t consumed = 0;
  std::optional<kind> error{};
  std::string message{};
};

inline ReadRow ok(std::string name, std::string input, std::int32_t value, std::size_t consumed,
                  std::size_t reads) {
  return {std::move(name), std::move(input), reads, value, consumed};
}

// `consumed`: the bytes taken before the error, which a shared file keeps as read.
inline ReadRow fails(std::string name, std::string input, kind what, std::string message,
                     std::size_t reads, std::size_t consumed) {
  return {
      std::move(name), std::move(input), reads, 0, consumed, what, std::move(message),
  };
}

inline std::string invalid_char(const std::string& quoted) {
  return "Invalid character '" + quoted + "' in integral conversion";
}
inline const std::string overflow = "Overflow in integral conversion";
inline const std::string end_after_sign =
    "Unexpected end of input after sign in integral conversion";
// The message for ill-formed UTF-8: each byte of `bytes` in two lower-case hex digits.
inline std::string invalid_utf8(const std::string& bytes) {
  std::string text = "Invalid UTF-8 sequence:";
  for (const char c : bytes) {
    std::array<char, 4> hex{};
    std::snprintf(hex.data(), hex.size(), " %02x", static_cast<unsigned char>(c));
    text += hex.data();
  }
  return text;
}

inline std::vector<ReadRow> numbers_rows() {
  return {
      ok("One", "1", 1, 1, 1),
      // The rest of the line stays unread: only its first character is looked at.
      ok("TwoNewline", "2\nrest", 2, 1, 2),
      ok("Zero", "0", 0, 1, 1),
      ok("Seven", "7\n", 7, 1, 2),
      ok("MinusOne", "-1", -1, 2, 2),
      ok("MinusZero", "-0", 0, 2, 2),
      ok("Plus", "+1", 1, 2, 2),
      ok("LeadingZeros", "0001", 1, 4, 4),
      ok("LeadingZerosBeforeMax", "0000000000002147483647", 2147483647, 22, 22),
      ok("Max", "2147483647", 2147483647, 10, 10),
      ok("PlusMax", "+2147483647\n", 2147483647, 11, 12),
      ok("Min", "-2147483648", -2147483647 - 1, 11, 11),
      ok("Min99", "-99", -99, 3, 3),
  };
}

inline std::vector<ReadRow> blanks_rows() {
  return {
      // Nothing read: the value stays 0; the blanks are taken.
      ok("Empty", "", 0, 0, 0),
      ok("AllSixBlanks", " \t\n\v\f\r", 0, 6, 6),
      ok("BlankLines", "\n\n   \n\t\n", 0, 8, 8),
      ok("SpacesBeforeOne", "   1", 1, 4, 4),
      ok("TabBeforeOne", "\t1\n", 1, 2, 3),
      ok("EmptyLinesBeforeOne", "\n\n1\n", 1, 3, 4),
      ok("CrLf", "\r\n2\r\n", 2, 3, 4),
      // Reading stops at the first character after the digits.
      ok("LettersAfter", "1abc", 1, 1, 2),
      ok("SecondNumber", "1 5", 1, 1, 2),
      ok("SignAfter", "1-2", 1, 1, 2),
      ok("NulAfter", std::string("1\0", 2), 1, 1, 2),
      // A valid non-ASCII character after the digits is simply not a digit.
      ok("AccentAfter", "1\xC3\xA9", 1, 1, 3),
      ok("NoncharacterAfter", "1\xEF\xBF\xBF", 1, 1, 4),
      ok("LastCodePointAfter", "1\xF4\x8F\xBF\xBF", 1, 1, 5),
      ok("EmojiAfter", "12\xF0\x9F\x98\x80", 12, 2, 6),
  };
}

inline std::vector<ReadRow> overflow_rows() {
  return {
      fails("MaxPlusOne", "2147483648", kind::overflow, overflow, 10, 9),
      fails("MinMinusOne", "-2147483649", kind::overflow, overflow, 11, 10),
      // C's scanf wraps this to 5.
      fails("WrapsToFive", "4294967301", kind::overflow, overflow, 10, 9),
      // The eleventh digit overflows; nothing after it is read.
      fails("ElevenDigits", "21474836470xyz", kind::overflow, overflow, 11, 10),
      fails("Twenty", "99999999999999999999", kind::overflow, overflow, 10, 9),
      fails("BeforeBadUtf8", "9999999999\xFF", kind::overflow, overflow, 10, 9),
  };
}

inline std::vector<ReadRow> conversion_rows() {
  return {
      fails("Letters", "abc", kind::invalid_character, invalid_char("a"), 1, 0),
      fails("LettersAfterBlanks", " \n x1", kind::invalid_character, invalid_char("x"), 4, 3),
      fails("TwoMinus", "--1", kind::invalid_character, invalid_char("-"), 2, 1),
      fails("PlusMinus", "+-1", kind::invalid_character, invalid_char("-"), 2, 1),
      fails("MinusBlank", "- 5", kind::invalid_character, invalid_char(" "), 2, 1),
      fails("MinusNewline", "-\n5", kind::invalid_character, invalid_char("\\n"), 2, 1),
      fails("MinusTab", "-\t5", kind::invalid_character, invalid_char("\\t"), 2, 1),
      fails("Nul", std::string{'\0', '1'}, kind::invalid_character, invalid_char("\\x00"), 1, 0),
      fails("Escape", "\x1B", kind::invalid_character, invalid_char("\\x1b"), 1, 0),
      fails("Bell", "\a", kind::invalid_character, invalid_char("\\a"), 1, 0),
      fails("Backspace", "\b", kind::invalid_character, invalid_char("\\b"), 1, 0),
      // Blanks are skipped before a sign, so after one they name themselves.
      fails("MinusVerticalTab", "-\v5", kind::invalid_character, invalid_char("\\v"), 2, 1),
      fails("MinusFormFeed", "-\f5", kind::invalid_character, invalid_char("\\f"), 2, 1),
      fails("MinusCarriageReturn", "-\r5", kind::invalid_character, invalid_char("\\r"), 2, 1),
      // Four bytes of UTF-8, named as the character they encode.
      fails("Emoji", "\xF0\x9F\x98\x80", kind::invalid_character, invalid_char("\xF0\x9F\x98\x80"),
            4, 0),
      fails("Delete", "\x7F", kind::invalid_character, invalid_char("\\x7f"), 1, 0),
      fails("Quote", "'", kind::invalid_character, invalid_char("\\'"), 1, 0),
      fails("Backslash", "\\", kind::invalid_character, invalid_char("\\\\"), 1, 0),
      fails("Accent", "\xC3\xA9", kind::invalid_character, invalid_char("\xC3\xA9"), 2, 0),
      fails("C1Control", "\xC2\x85", kind::invalid_character, invalid_char("\\u0085"), 2, 0),
      // No-break space is not one of the six blanks.
      fails("NoBreakSpace", std::string("\xC2\xA0") + "5", kind::invalid_character,
            invalid_char("\xC2\xA0"), 2, 0),
      fails("Noncharacter", "\xEF\xBF\xBF", kind::invalid_character, invalid_char("\xEF\xBF\xBF"),
            3, 0),
      // The first and the last character of each length of UTF-8 past the C1 controls.
      fails("Last2Byte", "\xDF\xBF", kind::invalid_character, invalid_char("\xDF\xBF"), 2, 0),
      fails("First3Byte", "\xE0\xA0\x80", kind::invalid_character, invalid_char("\xE0\xA0\x80"), 3,
            0),
      fails("First4Byte", "\xF0\x90\x80\x80", kind::invalid_character,
            invalid_char("\xF0\x90\x80\x80"), 4, 0),
      fails("Last4Byte", "\xF4\x8F\xBF\xBF", kind::invalid_character,
            invalid_char("\xF4\x8F\xBF\xBF"), 4, 0),
      fails("MinusAccent", "-\xC3\xA9", kind::invalid_character, invalid_char("\xC3\xA9"), 3, 1),
      fails("LoneMinus", "-", kind::end_after_sign, end_after_sign, 1, 1),
      fails("LonePlusAfterBlanks", "  +", kind::end_after_sign, end_after_sign, 3, 3),
  };
}

// Each ill-formed class of Unicode's Table 3-7, as the first character and right after the
// digits; `reads` counts the bytes up to the one that cannot continue the sequence, which are
// the bytes that the message names.
inline std::vector<ReadRow> utf8_rows() {
  struct bad {
    const char* name;
    std::string bytes;
    std::size_t reads;
  };
  const std::vector<bad> classes = {
      {"LoneContinuation", "\x80", 1},
      {"LastContinuation", "\xBF", 1},
      {"OverlongC0", "\xC0\x80", 1},
      {"OverlongC1", "\xC1\xBF", 1},
      {"OverlongE0", "\xE0\x9F\xBF", 2},
      {"SurrogateLow", "\xED\xA0\x80", 2},
      {"SurrogateHigh", "\xED\xBF\xBF", 2},
      {"OverlongF0", "\xF0\x8F\xBF\xBF", 2},
      {"AboveMaxF4", "\xF4\x90\x80\x80", 2},
      {"LeadF5", "\xF5\x80\x80\x80", 1},
      {"LeadFF", "\xFF", 1},
      {"TwoByteBadSecond", "\xC3\x28", 2},
      // A byte below 0x10 still takes two hex digits in the message.
      {"TwoByteControlSecond", "\xC3\x05", 2},
      {"ThreeByteBadThird", "\xE2\x82\x28", 3},
      {"FourByteBadFourth", "\xF0\x9F\x98\x28", 4},
      {"TruncatedTwo", "\xC3", 1},
      {"TruncatedThree", "\xE2\x82", 2},
      {"TruncatedFour", "\xF0\x9F\x98", 3},
  };
  std::vector<ReadRow> rows;
  for (const bad& b : classes) {
    const std::string message = invalid_utf8(b.bytes.substr(0, b.reads));
    rows.push_back(
        fails(std::string(b.name) + "First", b.bytes, kind::invalid_utf8, message, b.reads, 0));
    rows.push_back(fails(std::string(b.name) + "AfterDigits", "42" + b.bytes, kind::invalid_utf8,
                         message, 2 + b.reads, 2));
    rows.push_back(fails(std::string(b.name) + "AfterSign", "-" + b.bytes, kind::invalid_utf8,
                         message, 1 + b.reads, 1));
  }
  return rows;
}

inline std::vector<ReadRow> all_rows() {
  std::vector<ReadRow> rows;
  for (auto group : {numbers_rows, blanks_rows, overflow_rows, conversion_rows, utf8_rows}) {
    for (ReadRow& row : group()) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace choice_cases
