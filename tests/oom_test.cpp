#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "dialogue.hpp"
#include "run_process.hpp"

namespace {

const std::string generating = dialogue::progress();

struct BuildRow {
  const char* name;
  const char* program;  // chunk-test whose Nth allocation after the start of main fails
};

void PrintTo(const BuildRow& row, std::ostream* os) {
  *os << row.name;
}

testing_process::outcome run_failing_at(const char* program, int n,
                                        const std::string& input = "2\n") {
  return testing_process::run(
      {.program = program,
       .input = input,
       .how = {.environment = {"CHUNK_TEST_FAIL_AT=" + std::to_string(n)}}});
}

class OutOfMemoryTest : public ::testing::TestWithParam<BuildRow> {};

// Counts whole progress lines after the start of the run, or -1 when `out` is not the menu, the
// start line and progress lines only.
int progress_lines(const std::string& out) {
  const std::string start = dialogue::run_start();
  if (out.rfind(start, 0) != 0) {
    return -1;
  }
  const std::string rest = out.substr(start.size());
  if (rest.size() % generating.size() != 0) {
    return -1;
  }
  for (std::size_t i = 0; i < rest.size(); i += generating.size()) {
    if (rest.compare(i, generating.size(), generating) != 0) {
      return -1;
    }
  }
  return static_cast<int>(rest.size() / generating.size());
}

// Fails the first, second, ... allocation of a run in turn, until a run needs no more than N.
TEST_P(OutOfMemoryTest, EveryAllocationFailureIsReportedCleanly) {
  const std::regex report(
      "chunk-test: fatal error at src/(chunkmodel/world|chunk_run)\\.cpp:[0-9]+: Memory allocation "
      "failed\n");
  int previous_lines = 0;
  int failures = 0;
  int n = 1;
  for (; n < 1000; ++n) {
    const testing_process::outcome got = run_failing_at(GetParam().program, n);
    ASSERT_EQ(got.signal, 0) << "N=" << n;
    if (got.exit_status == 0) {
      break;
    }
    ++failures;
    ASSERT_EQ(got.exit_status, 1) << "N=" << n;
    ASSERT_TRUE(std::regex_match(got.err, report)) << "N=" << n << ": " << got.err;
    const int lines = progress_lines(got.out);
    ASSERT_GE(lines, previous_lines) << "N=" << n << ":\n" << got.out;
    ASSERT_LE(lines, 100) << "N=" << n;
    // The first allocation is the world, before any chunk is announced.
    if (n == 1) {
      EXPECT_EQ(lines, 0);
    } else {
      EXPECT_GE(lines, 1) << "N=" << n;
    }
    previous_lines = lines;
  }
  // The world, each of the 100 chunks, and the growth of the chunk list (to 128 references, 8
  // times) and of the index (to 128 slots, 4 times): nothing else.
  EXPECT_GT(failures, 101);
  EXPECT_LE(failures, 101 + 8 + 4);
  EXPECT_EQ(previous_lines, 100);
  const testing_process::outcome complete = run_failing_at(GetParam().program, n);
  EXPECT_EQ(complete.err, "");
  EXPECT_EQ(complete.out, dialogue::run());
}

// An input error is reported as itself however scarce memory is: its report allocates nothing.
TEST_P(OutOfMemoryTest, AnInputErrorIsReportedAsItselfWhateverAllocationFails) {
  for (const std::string input : {"abc\n", "2147483648\n", "-", "\xC0\xAF"}) {
    const testing_process::outcome plain =
        testing_process::run({.program = CHUNK_TEST_EXE, .input = input});
    ASSERT_EQ(plain.exit_status, 1);
    ASSERT_NE(plain.err.find("src/choice_reader.cpp"), std::string::npos) << plain.err;
    for (int n = 1; n <= 3; ++n) {
      const testing_process::outcome got = run_failing_at(GetParam().program, n, input);
      EXPECT_EQ(got.err, plain.err) << "N=" << n;
      EXPECT_EQ(got.out, dialogue::menu()) << "N=" << n;
      EXPECT_EQ(got.exit_status, 1) << "N=" << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dynamic, OutOfMemoryTest,
                         ::testing::Values(BuildRow{"Dynamic", CHUNK_TEST_OOM_EXE}),
                         [](const auto& row) { return std::string(row.param.name); });
// The sanitizers' runtime cannot be linked statically, so their build has no static row.
#ifdef CHUNK_TEST_OOM_STATIC_EXE
INSTANTIATE_TEST_SUITE_P(Static, OutOfMemoryTest,
                         ::testing::Values(BuildRow{"Static", CHUNK_TEST_OOM_STATIC_EXE}),
                         [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
