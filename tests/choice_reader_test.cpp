/*
 * Runs the reader over in-memory byte sources and compares what it reports with expected results.
 * The table rows feed one parameterised test, which wraps a row's input in a source that counts
 * the bytes handed out, so a row fixes the fetch count as well as the value or error. Two further
 * tests stand outside the table: one spells out error messages literally, the other uses a source
 * that fails partway through.
 */
#include "choice_reader.hpp"

#include "choice_cases.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace choice_cases {

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ReadRow& row, std::ostream* os) {
  *os << row.name;
}

}  // namespace choice_cases

namespace {

using kind = choice_reader::error::kind;
using choice_cases::ReadRow;

// The span borrows the string's storage, so the string has to outlive every source built on it.
// The length comes from size(), so a zero byte inside the input doesn't cut it short.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Counts the bytes that the reader takes from the source.
class counting_source final : public choice_reader::byte_source {
 public:
  explicit counting_source(const std::string& bytes) : inner_(as_bytes(bytes)) {}
  choice_reader::fetched next() override {
    const choice_reader::fetched f = inner_.next();
    // Results that carry no byte pass through uncounted, so count is the number of bytes
    // delivered, not the number of calls.
    if (f.state == choice_reader::fetched::status::byte) {
      ++count;
    }
    return f;
  }
  std::size_t count = 0;

 private:
  choice_reader::span_source inner_;
};

class ChoiceReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ChoiceReadTest, MatchesTheRules) {
  const ReadRow& row = GetParam();
  counting_source in(row.input);
  const choice_reader::result got = choice_reader::read(in);
  // Checked before the branch so that it covers successes and errors alike. This count comes from
  // the source, while consumed is the reader's own report.
  EXPECT_EQ(in.count, row.reads) << "bytes fetched";
  if (!row.error) {
    // The failure is dereferenced only when the assertion fails, which is when it is present.
    ASSERT_FALSE(got.failure) << choice_reader::message(*got.failure).view();
    EXPECT_EQ(got.value, row.value);
    EXPECT_EQ(got.consumed, row.consumed);
    return;
  }
  // An assertion that ends the test here, since the checks below dereference the failure.
  ASSERT_TRUE(got.failure) << "read " << got.value;
  EXPECT_EQ(got.consumed, row.consumed) << "bytes taken before the error";
  EXPECT_EQ(got.failure->what, *row.error);
  EXPECT_STREQ(got.failure->where.file_name(), "src/choice_reader.cpp");
  EXPECT_GT(got.failure->where.line(), 0U);
  EXPECT_EQ(choice_reader::message(*got.failure).view(), row.message);
}

// GoogleTest puts this into the test's name, so row names must be unique within a suite and made
// of letters, digits or underscores.
std::string name_of(const ::testing::TestParamInfo<ReadRow>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Numbers, ChoiceReadTest, ::testing::ValuesIn(choice_cases::numbers_rows()),
                         name_of);

INSTANTIATE_TEST_SUITE_P(Blanks, ChoiceReadTest, ::testing::ValuesIn(choice_cases::blanks_rows()),
                         name_of);

INSTANTIATE_TEST_SUITE_P(Overflow, ChoiceReadTest,
                         ::testing::ValuesIn(choice_cases::overflow_rows()), name_of);

INSTANTIATE_TEST_SUITE_P(Conversion, ChoiceReadTest,
                         ::testing::ValuesIn(choice_cases::conversion_rows()), name_of);

INSTANTIATE_TEST_SUITE_P(Utf8, ChoiceReadTest, ::testing::ValuesIn(choice_cases::utf8_rows()),
                         name_of);

// The message spelled out, since the rows of the table compute theirs.
TEST(ChoiceMessageTest, InvalidUtf8NamesTheBytes) {
  const std::array<std::array<std::string, 2>, 2> cases = {{
      {"1\xE2\x82\x28", "Invalid UTF-8 sequence: e2 82 28"},
      // A byte below 0x10: two digits still.
      {"\xC3\x05", "Invalid UTF-8 sequence: c3 05"},
  }};
  // In the first case the leading 1 is left out of the message, while 0x28, which is no
  // continuation byte, is listed as part of the bad sequence.
  for (const auto& [input, message] : cases) {
    choice_reader::span_source in(as_bytes(input));
    const choice_reader::result got = choice_reader::read(in);
    ASSERT_TRUE(got.failure) << message;
    EXPECT_EQ(choice_reader::message(*got.failure).view(), message);
  }
}

// A source whose read fails after some bytes.
class failing_source final : public choice_reader::byte_source {
 public:
  explicit failing_source(std::string prefix) : prefix_(std::move(prefix)) {}
  choice_reader::fetched next() override {
    // Once the prefix is used up, every further call fails again; an empty prefix fails on the
    // first call.
    if (position_ < prefix_.size()) {
      return {.state = choice_reader::fetched::status::byte,
              .byte = static_cast<std::uint8_t>(prefix_[position_++])};
    }
    return {.state = choice_reader::fetched::status::failed,
            .error_number = EISDIR,
            .where = chunkmodel::source_location::current()};
  }

 private:
  std::string prefix_;
  std::size_t position_ = 0;
};

TEST(ChoiceReadFailureTest, AFailedReadIsAnErrorNotTheEnd) {
  // The failure comes before any byte, after blanks only, after a lone sign, after digits, and
  // inside a two-byte UTF-8 sequence.
  for (const char* prefix : {"", "  \n", "-", "12", "\xC3"}) {
    failing_source in(prefix);
    const choice_reader::result got = choice_reader::read(in);
    ASSERT_TRUE(got.failure) << "after '" << prefix << "'";
    EXPECT_EQ(got.failure->what, kind::read_failed);
    EXPECT_EQ(got.failure->error_number, EISDIR);
    EXPECT_EQ(choice_reader::message(*got.failure).view(),
              std::string("Failed to read standard input: ") + std::strerror(EISDIR));
    EXPECT_STREQ(got.failure->where.file_name(), "tests/choice_reader_test.cpp");
  }
}

}  // namespace
