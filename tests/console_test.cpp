// Standard output through the console's own buffer, with fd 1 pointed at a pipe for the test.
#include "console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run_process.hpp"
#include "target_skip.hpp"

namespace {

// Output larger than the buffer arrives whole and in order, across several writes.
TEST(ConsoleTest, OutputLargerThanTheBufferArrivesWhole) {
  CHUNK_TEST_SKIP_IF(testing_target::no_moved_stdout);
  testing_process::fd_pair pipe = testing_process::make_pipe();
  ASSERT_GE(fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 1 << 20), 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  dup2(pipe.write_end.get(), STDOUT_FILENO);
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    const std::string line =
        "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.');
    console::write_line(line);
    expected += line + "\n";
  }
  const int flushed = console::flush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  pipe.write_end.reset();
  EXPECT_EQ(flushed, 0);
  EXPECT_GT(expected.size(), 4 * 4096U);
  EXPECT_EQ(testing_process::read_to_end(pipe.read_end.get()), expected);
}

}  // namespace
