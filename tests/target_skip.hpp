#pragma once

// A test that this build's target cannot run skips through this one mark, naming why:
// test_main.cpp fails the run for any other skip (a test whose tool is missing must not pass as
// if it had run) and lets these through. Natively nothing here skips; the reasons are those of
// WebAssembly under node.

#include <gtest/gtest.h>

namespace testing_target {

// What every such skip's message starts with.
inline constexpr const char* skip_mark = "not on this target: ";

#ifdef __EMSCRIPTEN__
// A wasm program starts another only through node's child_process (tests/run_process.cpp), and
// only synchronously, running it to its end on descriptors that node opens.
inline constexpr const char* no_running_child =
    "a child that the test feeds, reads or watches while it runs: a WebAssembly program starts "
    "one only through node's child_process.spawnSync, which runs it to its end";
inline constexpr const char* no_terminal =
    "terminals: emscripten has no pseudo-terminal, and node's child_process gives a child none";
inline constexpr const char* no_mincore =
    "mincore: a wasm program's linear memory is one block that node reserves, without pages "
    "the system could say are resident or not";
// The standard streams are node's own descriptors (NODERAWFS), which the program cannot
// duplicate or replace.
inline constexpr const char* no_moved_stdout =
    "standard output moved onto a pipe (dup2): the program's standard streams are node's own "
    "descriptors, which emscripten can neither duplicate nor replace";
// musl, as emscripten builds it, asks the stream's ioctl whether it is a terminal, which answers
// yes for each standard stream.
inline constexpr const char* stdio_line_buffered =
    "C stdio's buffer at the fatal error: emscripten's C library takes standard output for a "
    "terminal whatever it is, so it writes each line at once and the line's failure is its own";
// NODERAWFS keeps a descriptor's position itself and reads a file at the system's offset, which
// node can read past but cannot move back.
inline constexpr const char* no_shared_offset =
    "a file offset shared with the next reader: node has no lseek, so a WebAssembly program "
    "cannot give back what it read past its choice";
#else
inline constexpr const char* no_running_child = nullptr;
inline constexpr const char* no_shared_offset = nullptr;
inline constexpr const char* stdio_line_buffered = nullptr;
inline constexpr const char* no_moved_stdout = nullptr;
inline constexpr const char* no_terminal = nullptr;
inline constexpr const char* no_mincore = nullptr;
#endif

}  // namespace testing_target

// Skips the test, with `reason`, unless `reason` is null.
#define CHUNK_TEST_SKIP_IF(reason)                                      \
  if (const char* chunk_test_why = (reason); chunk_test_why != nullptr) \
  GTEST_SKIP() << testing_target::skip_mark << chunk_test_why

namespace testing_target {

// A fixture for rows that run a child while the test feeds, reads or watches it.
template <class Param>
class running_child_test : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { CHUNK_TEST_SKIP_IF(no_running_child); }
};

}  // namespace testing_target
