#include "choice_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using kind = choice::error::kind;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Counts the bytes that the reader takes from the source.
class counting_source final : public choice::byte_source {
 public:
  explicit counting_source(const std::string& bytes) : inner_(as_bytes(bytes)) {}
  choice::fetched next() override {
    const choice::fetched f = inner_.next();
    if (f.state == choice::fetched::status::byte) {
      ++count;
    }
    return f;
  }
  std::size_t count = 0;

 private:
  choice::span_source inner_;
};

struct ReadRow {
  std::string name;
  std::string input;
  std::size_t reads;  // bytes the reader fetches before it stops
  std::int32_t value = 0;
  std::size_t consumed = 0;
  std::optional<kind> error{};
  std::string message{};
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ReadRow& row, std::ostream* os) {
  *os << row.name;
}

ReadRow ok(std::string name, std::string input, std::int32_t value, std::size_t consumed,
           std::size_t reads) {
  return {std::move(name), std::move(input), reads, value, consumed};
}

ReadRow fails(std::string name, std::string input, kind what, std::string message,
              std::size_t reads) {
  return {std::move(name), std::move(input), reads, 0, 0, what, std::move(message)};
}

std::string invalid_char(const std::string& quoted) {
  return "Invalid character '" + quoted + "' in integral conversion";
}
const std::string overflow = "Overflow in integral conversion";
const std::string end_after_sign = "Unexpected end of input after sign in integral conversion";

class ChoiceReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ChoiceReadTest, MatchesTheRules) {
  const ReadRow& row = GetParam();
  counting_source in(row.input);
  const choice::result got = choice::read(in);
  EXPECT_EQ(in.count, row.reads) << "bytes fetched";
  if (!row.error) {
    ASSERT_FALSE(got.failure) << choice::message(*got.failure);
    EXPECT_EQ(got.value, row.value);
    EXPECT_EQ(got.consumed, row.consumed);
    return;
  }
  ASSERT_TRUE(got.failure) << "read " << got.value;
  EXPECT_EQ(got.failure->what, *row.error);
  EXPECT_STREQ(got.failure->where.file_name(), "src/choice_reader.cpp");
  EXPECT_GT(got.failure->where.line(), 0U);
  if (*row.error == kind::invalid_utf8) {
    EXPECT_EQ(choice::message(*got.failure).rfind("Invalid UTF-8 sequence", 0), 0U)
        << choice::message(*got.failure);
  } else {
    EXPECT_EQ(choice::message(*got.failure), row.message);
  }
}

std::string name_of(const ::testing::TestParamInfo<ReadRow>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ChoiceReadTest,
    ::testing::Values(ok("One", "1", 1, 1, 1),
                      // The rest of the line stays unread: only its first character is looked at.
                      ok("TwoNewline", "2\nrest", 2, 1, 2), ok("Zero", "0", 0, 1, 1),
                      ok("Seven", "7\n", 7, 1, 2), ok("MinusOne", "-1", -1, 2, 2),
                      ok("MinusZero", "-0", 0, 2, 2), ok("Plus", "+1", 1, 2, 2),
                      ok("LeadingZeros", "0001", 1, 4, 4),
                      ok("LeadingZerosBeforeMax", "0000000000002147483647", 2147483647, 22, 22),
                      ok("Max", "2147483647", 2147483647, 10, 10),
                      ok("PlusMax", "+2147483647\n", 2147483647, 11, 12),
                      ok("Min", "-2147483648", -2147483647 - 1, 11, 11),
                      ok("Min99", "-99", -99, 3, 3)),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Blanks, ChoiceReadTest,
    ::testing::Values(
        // Nothing read: the value stays 0.
        ok("Empty", "", 0, 0, 0), ok("AllSixBlanks", " \t\n\v\f\r", 0, 0, 6),
        ok("BlankLines", "\n\n   \n\t\n", 0, 0, 8), ok("SpacesBeforeOne", "   1", 1, 4, 4),
        ok("TabBeforeOne", "\t1\n", 1, 2, 3), ok("EmptyLinesBeforeOne", "\n\n1\n", 1, 3, 4),
        ok("CrLf", "\r\n2\r\n", 2, 3, 4),
        // Reading stops at the first character after the digits.
        ok("LettersAfter", "1abc", 1, 1, 2), ok("SecondNumber", "1 5", 1, 1, 2),
        ok("SignAfter", "1-2", 1, 1, 2), ok("NulAfter", std::string("1\0", 2), 1, 1, 2),
        // A valid non-ASCII character after the digits is simply not a digit.
        ok("AccentAfter", "1\xC3\xA9", 1, 1, 3), ok("NoncharacterAfter", "1\xEF\xBF\xBF", 1, 1, 4),
        ok("LastCodePointAfter", "1\xF4\x8F\xBF\xBF", 1, 1, 5),
        ok("EmojiAfter", "12\xF0\x9F\x98\x80", 12, 2, 6)),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Overflow, ChoiceReadTest,
    ::testing::Values(fails("MaxPlusOne", "2147483648", kind::overflow, overflow, 10),
                      fails("MinMinusOne", "-2147483649", kind::overflow, overflow, 11),
                      // C's scanf wraps this to 5.
                      fails("WrapsToFive", "4294967301", kind::overflow, overflow, 10),
                      // The eleventh digit overflows; nothing after it is read.
                      fails("ElevenDigits", "21474836470xyz", kind::overflow, overflow, 11),
                      fails("Twenty", "99999999999999999999", kind::overflow, overflow, 10),
                      fails("BeforeBadUtf8", "9999999999\xFF", kind::overflow, overflow, 10)),
    name_of);

INSTANTIATE_TEST_SUITE_P(
    Conversion, ChoiceReadTest,
    ::testing::Values(
        fails("Letters", "abc", kind::invalid_character, invalid_char("a"), 1),
        fails("LettersAfterBlanks", " \n x1", kind::invalid_character, invalid_char("x"), 4),
        fails("TwoMinus", "--1", kind::invalid_character, invalid_char("-"), 2),
        fails("PlusMinus", "+-1", kind::invalid_character, invalid_char("-"), 2),
        fails("MinusBlank", "- 5", kind::invalid_character, invalid_char(" "), 2),
        fails("MinusNewline", "-\n5", kind::invalid_character, invalid_char("\\n"), 2),
        fails("MinusTab", "-\t5", kind::invalid_character, invalid_char("\\t"), 2),
        fails("Nul",
              std::string("\0"
                          "1",
                          2),
              kind::invalid_character, invalid_char("\\x00"), 1),
        fails("Escape", "\x1B", kind::invalid_character, invalid_char("\\x1b"), 1),
        fails("Delete", "\x7F", kind::invalid_character, invalid_char("\\x7f"), 1),
        fails("Quote", "'", kind::invalid_character, invalid_char("\\'"), 1),
        fails("Backslash", "\\", kind::invalid_character, invalid_char("\\\\"), 1),
        fails("Accent", "\xC3\xA9", kind::invalid_character, invalid_char("\xC3\xA9"), 2),
        fails("C1Control", "\xC2\x85", kind::invalid_character, invalid_char("\\u0085"), 2),
        // No-break space is not one of the six blanks.
        fails("NoBreakSpace",
              "\xC2\xA0"
              "5",
              kind::invalid_character, invalid_char("\xC2\xA0"), 2),
        fails("Noncharacter", "\xEF\xBF\xBF", kind::invalid_character, invalid_char("\xEF\xBF\xBF"),
              3),
        fails("MinusAccent", "-\xC3\xA9", kind::invalid_character, invalid_char("\xC3\xA9"), 3),
        fails("LoneMinus", "-", kind::end_after_sign, end_after_sign, 1),
        fails("LonePlusAfterBlanks", "  +", kind::end_after_sign, end_after_sign, 3)),
    name_of);

// Each ill-formed class of Unicode's Table 3-7, as the first character and right after the
// digits; `reads` counts the bytes up to the one that cannot continue the sequence.
std::vector<ReadRow> utf8_rows() {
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
      {"ThreeByteBadThird", "\xE2\x82\x28", 3},
      {"FourByteBadFourth", "\xF0\x9F\x98\x28", 4},
      {"TruncatedTwo", "\xC3", 1},
      {"TruncatedThree", "\xE2\x82", 2},
      {"TruncatedFour", "\xF0\x9F\x98", 3},
  };
  std::vector<ReadRow> rows;
  for (const bad& b : classes) {
    rows.push_back(fails(std::string(b.name) + "First", b.bytes, kind::invalid_utf8, "", b.reads));
    rows.push_back(fails(std::string(b.name) + "AfterDigits", "42" + b.bytes, kind::invalid_utf8,
                         "", 2 + b.reads));
    rows.push_back(fails(std::string(b.name) + "AfterSign", "-" + b.bytes, kind::invalid_utf8, "",
                         1 + b.reads));
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Utf8, ChoiceReadTest, ::testing::ValuesIn(utf8_rows()), name_of);

TEST(ChoiceMessageTest, InvalidUtf8NamesTheBytes) {
  const std::string input = "1\xE2\x82\x28";
  choice::span_source in(as_bytes(input));
  const choice::result got = choice::read(in);
  ASSERT_TRUE(got.failure);
  EXPECT_EQ(choice::message(*got.failure), "Invalid UTF-8 sequence: e2 82 28");
}

// A source whose read fails after some bytes.
class failing_source final : public choice::byte_source {
 public:
  explicit failing_source(std::string prefix) : prefix_(std::move(prefix)) {}
  choice::fetched next() override {
    if (position_ < prefix_.size()) {
      return {.state = choice::fetched::status::byte,
              .byte = static_cast<std::uint8_t>(prefix_[position_++])};
    }
    return {.state = choice::fetched::status::failed,
            .error_number = EISDIR,
            .where = diag::source_location::current()};
  }

 private:
  std::string prefix_;
  std::size_t position_ = 0;
};

TEST(ChoiceReadFailureTest, AFailedReadIsAnErrorNotTheEnd) {
  for (const char* prefix : {"", "  \n", "-", "12", "\xC3"}) {
    failing_source in(prefix);
    const choice::result got = choice::read(in);
    ASSERT_TRUE(got.failure) << "after '" << prefix << "'";
    EXPECT_EQ(got.failure->what, kind::read_failed);
    EXPECT_EQ(got.failure->error_number, EISDIR);
    EXPECT_EQ(choice::message(*got.failure),
              std::string("Failed to read standard input: ") + std::strerror(EISDIR));
    EXPECT_STREQ(got.failure->where.file_name(), "tests/choice_reader_test.cpp");
  }
}

}  // namespace
