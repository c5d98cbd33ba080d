// Runs the real chunk-test executable and compares every byte it writes, and its exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <regex>
#include <span>
#include <string>

#include "choice_reader.hpp"
#include "dialogue.hpp"
#include "run_process.hpp"
#include "target_skip.hpp"

namespace {

using testing_process::disposition;
using testing_process::in_mode;
using testing_process::options;
using testing_process::out_mode;
using testing_process::outcome;

const std::string menu = dialogue::menu();

outcome run(const std::string& input) {
  return testing_process::run({.program = CHUNK_TEST_EXE, .input = input});
}

// The report that the program must write for an input the reader rejects: the reader, run in
// this process on the same bytes, tells the message and the location of the check.
std::string expected_report(const std::string& input) {
  choice_reader::span_source in(
      {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
  const choice_reader::result r = choice_reader::read(in);
  if (!r.failure) {
    return "(the reader accepts this input)";
  }
  return std::string("chunk-test: fatal error at ") + r.failure->where.file_name() + ":" +
         std::to_string(r.failure->where.line()) + ": " +
         std::string(choice_reader::message(*r.failure).view()) + "\n";
}

template <class Row>
std::string row_name(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

TEST(DialogueTest, ReportLineIsNinetyOneCharactersEndingInABlank) {
  EXPECT_EQ(dialogue::report_line.size(), 91U);
  EXPECT_EQ(dialogue::report_line.back(), ' ');
}

struct NormalRow {
  const char* name;
  std::string input;
  bool quits;
};

void PrintTo(const NormalRow& row, std::ostream* os) {
  *os << row.name;
}

class NormalRunTest : public ::testing::TestWithParam<NormalRow> {};

TEST_P(NormalRunTest, WritesExactlyTheDialogue) {
  const outcome got = run(GetParam().input);
  EXPECT_EQ(got.out, GetParam().quits ? dialogue::quit() : dialogue::run());
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, NormalRunTest,
    ::testing::Values(NormalRow{"Quit", "1\n", true}, NormalRow{"Run", "2\n", false},
                      NormalRow{"Zero", "0\n", false}, NormalRow{"Seven", "7\n", false},
                      NormalRow{"MinusOne", "-1\n", false}, NormalRow{"Max", "2147483647\n", false},
                      NormalRow{"Min", "-2147483648\n", false},
                      // The input ends before a number: the choice stays 0.
                      NormalRow{"Empty", "", false}, NormalRow{"BlankLines", "\n  \n\t\n", false},
                      NormalRow{"SpacesThenOne", "   1\n", true},
                      NormalRow{"TabThenOne", "\t1\n", true},
                      NormalRow{"EmptyLinesThenOne", "\n\n\n1\n", true},
                      NormalRow{"PlusOne", "+1\n", true}, NormalRow{"ZeroOne", "01\n", true},
                      NormalRow{"OneLetters", "1abc\n", true},
                      NormalRow{"OneThenAnotherNumber", "1 2\n", true},
                      // Text after the number is never read, even bytes that are not UTF-8.
                      NormalRow{"OneThenGarbageLine", "1\n\xFF\xFE", true},
                      NormalRow{"TwoNoNewline", "2", false}),
    row_name<NormalRow>);

struct ErrorRow {
  const char* name;
  std::string input;
  const char* message;  // what the report must say, checked beside the reader's own message
};

void PrintTo(const ErrorRow& row, std::ostream* os) {
  *os << row.name;
}

class ErrorRunTest : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorRunTest, ReportsAndExitsWithOneAfterTheMenu) {
  const outcome got = run(GetParam().input);
  EXPECT_EQ(got.out, menu);
  EXPECT_EQ(got.err, expected_report(GetParam().input));
  EXPECT_NE(got.err.find(GetParam().message), std::string::npos) << got.err;
  EXPECT_EQ(got.err.rfind("chunk-test: fatal error at src/choice_reader.cpp:", 0), 0U);
  EXPECT_EQ(got.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorRunTest,
    ::testing::Values(ErrorRow{"MaxPlusOne", "2147483648\n", "Overflow in integral conversion"},
                      ErrorRow{"MinMinusOne", "-2147483649\n", "Overflow in integral conversion"},
                      ErrorRow{"WrapsInC", "4294967301\n", "Overflow in integral conversion"},
                      ErrorRow{"Letters", "abc\n", "'a'"}, ErrorRow{"TwoMinus", "--1\n", "'-'"},
                      ErrorRow{"MinusBlankFive", "- 5\n", "' '"},
                      ErrorRow{"LoneMinus", "-", "end of input"},
                      ErrorRow{"NotUtf8", "\xC0\xAF\n", "Invalid UTF-8 sequence"},
                      ErrorRow{"TruncatedAfterDigits", "1\xE2\x82", "Invalid UTF-8 sequence"}),
    row_name<ErrorRow>);

struct MessageRow {
  const char* name;
  std::string input;
  std::string message;  // the report's message, byte for byte
};

void PrintTo(const MessageRow& row, std::ostream* os) {
  *os << row.name;
}

class CharacterMessageTest : public ::testing::TestWithParam<MessageRow> {};

// The offending character as the report shows it: C1 controls escaped, so that none reaches a
// terminal raw; a character beyond the Basic Multilingual Plane in its own four bytes.
TEST_P(CharacterMessageTest, NamesTheCharacterExactly) {
  const outcome got = run(GetParam().input);
  const std::string report = expected_report(GetParam().input);
  const std::string location = report.substr(0, report.find(": ", report.find(".cpp:")) + 2);
  EXPECT_EQ(got.err,
            location + "Invalid character " + GetParam().message + " in integral conversion\n");
  EXPECT_EQ(got.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, CharacterMessageTest,
    ::testing::Values(
        // The first and last C1 controls, and CSI, which a terminal takes for a command.
        MessageRow{"U0080", "\xC2\x80\n", "'\\u0080'"},
        MessageRow{"U009B", "\xC2\x9B\n", "'\\u009b'"},
        MessageRow{"U009F", "\xC2\x9F\n", "'\\u009f'"},
        // Just past the C1 controls: written as itself.
        MessageRow{"U00A0", "\xC2\xA0\n", "'\xC2\xA0'"},
        // The first and last code points of four bytes.
        MessageRow{"U10000", "\xF0\x90\x80\x80\n", "'\xF0\x90\x80\x80'"},
        MessageRow{"U10FFFF", "\xF4\x8F\xBF\xBF\n", "'\xF4\x8F\xBF\xBF'"}),
    row_name<MessageRow>);

TEST(ProcessInputTest, AReadErrorIsFatal) {
  struct row {
    in_mode in;
    const char* text;
  };
  for (const row r :
       {row{in_mode::directory, "Is a directory"}, row{in_mode::closed, "Bad file descriptor"}}) {
    const options how{.program = CHUNK_TEST_EXE, .in = r.in};
    CHUNK_TEST_SKIP_IF(testing_process::unsupported(how));
    const outcome got = testing_process::run(how);
    EXPECT_EQ(got.out, menu);
    EXPECT_TRUE(std::regex_match(
        got.err, std::regex("chunk-test: fatal error at src/choice_reader\\.cpp:[0-9]+: Failed to "
                            "read standard input: " +
                            std::string(r.text) + "\n")))
        << got.err;
    EXPECT_EQ(got.exit_status, 1);
  }
}

struct OutputRow {
  const char* name;
  out_mode out;
  disposition sigpipe;
  const char* error;  // strerror text of the failed write
};

void PrintTo(const OutputRow& row, std::ostream* os) {
  *os << row.name;
}

std::string output_row_name(
    const ::testing::TestParamInfo<std::tuple<OutputRow, std::string>>& row) {
  return std::string(std::get<0>(row.param).name) +
         (std::get<1>(row.param) == "1\n" ? "Quit" : "Run");
}

class OutputFailureTest : public ::testing::TestWithParam<std::tuple<OutputRow, std::string>> {};

TEST_P(OutputFailureTest, IsReportedWithStatusOne) {
  const auto& [row, input] = GetParam();
  const options how{
      .program = CHUNK_TEST_EXE, .input = input, .out = row.out, .how = {.sigpipe = row.sigpipe}};
  CHUNK_TEST_SKIP_IF(testing_process::unsupported(how));
  const outcome got = testing_process::run(how);
  EXPECT_EQ(got.signal, 0) << "ended by a signal";
  EXPECT_EQ(got.err, std::string("Failed to flush stdout: ") + row.error + "\n");
  EXPECT_EQ(got.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OutputFailureTest,
    ::testing::Combine(
        ::testing::Values(OutputRow{"DevFull", out_mode::dev_full, disposition::default_action,
                                    "No space left on device"},
                          OutputRow{"Closed", out_mode::closed, disposition::default_action,
                                    "Bad file descriptor"},
                          OutputRow{"BrokenPipe", out_mode::broken_pipe,
                                    disposition::default_action, "Broken pipe"},
                          OutputRow{"BrokenPipeSigpipeIgnored", out_mode::broken_pipe,
                                    disposition::ignored, "Broken pipe"}),
        // The quit path and the run path.
        ::testing::Values(std::string("1\n"), std::string("2\n"))),
    output_row_name);

// As with `> log 2>&1`: the menu comes before the report, in the one file.
TEST(ProcessOutputTest, OnOneFileTheMenuComesBeforeTheReport) {
  const outcome got =
      testing_process::run({.program = CHUNK_TEST_EXE, .input = "abc\n", .err_with_out = true});
  EXPECT_EQ(got.out, menu + expected_report("abc\n"));
  EXPECT_EQ(got.exit_status, 1);
}

TEST(ProcessOutputTest, AFatalErrorAlsoReportsTheFailedFlush) {
  const outcome got = testing_process::run(
      {.program = CHUNK_TEST_EXE, .input = "abc\n", .out = out_mode::dev_full});
  EXPECT_EQ(got.err,
            expected_report("abc\n") + "Failed to flush stdout: No space left on device\n");
  EXPECT_EQ(got.exit_status, 1);
}

}  // namespace
