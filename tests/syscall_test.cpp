// System calls of the real chunk-test executable, seen through strace.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dialogue.hpp"
#include "run_process.hpp"

namespace {

// A run into a pipe reaches it in one or two writes, not a line at a time.
TEST(ProcessOutputTest, ARunIntoAPipeTakesAtMostTwoWrites) {
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  const std::string trace = testing::TempDir() + "chunk-test-writes.trace";
  const testing_process::outcome got =
      testing_process::run({.program = strace,
                            .arguments = {"-qq", "-e", "trace=write", "-o", trace, CHUNK_TEST_EXE},
                            .input = "2\n",
                            .out = testing_process::out_mode::pipe});
  ASSERT_EQ(got.exit_status, 0) << got.err;
  EXPECT_EQ(got.out, dialogue::run());
  std::ifstream lines(trace);
  int writes = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("write(1,", 0) == 0) {
      ++writes;
    }
  }
  std::remove(trace.c_str());
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 2);
}

}  // namespace
