// chunk-test under resource limits: a file-size limit (ulimit -f, RLIMIT_FSIZE), and a data-size
// limit (ulimit -d, RLIMIT_DATA) swept over the run path for the statically linked build and the
// dynamically linked one, so that memory runs out at every point of the run in turn; and a maker
// of blocks, static and dynamic, under an address-space limit (ulimit -v, RLIMIT_AS).
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include <unistd.h>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

#include "dialogue.hpp"
#include "run_process.hpp"

namespace {

using testing_process::child;
using testing_process::disposition;
using testing_process::fd_pair;
using testing_process::owned_fd;

struct SizeLimitRow {
  const char* name;
  rlim_t limit;
  std::string input;
  disposition sigxfsz;
};

void PrintTo(const SizeLimitRow& row, std::ostream* os) {
  *os << row.name;
}

class FileSizeLimitTest : public ::testing::TestWithParam<SizeLimitRow> {};

// ulimit -f: the bytes that fit are written, then the failure is reported, not a signal.
TEST_P(FileSizeLimitTest, WritesWhatFitsThenReportsTheFailure) {
  const SizeLimitRow& row = GetParam();
  const std::string full = row.input == "1\n" ? dialogue::quit() : dialogue::run();
  const owned_fd in = testing_process::make_file(row.input);
  const owned_fd out = testing_process::make_file("");
  // A pipe: the limit applies to every file the program writes, standard error's too.
  fd_pair err = testing_process::make_pipe();
  child c(CHUNK_TEST_EXE, in.get(), out.get(), err.write_end.get(),
          {.sigxfsz = row.sigxfsz, .limits = {{RLIMIT_FSIZE, row.limit}}});
  err.write_end.reset();
  const std::string reported = testing_process::read_to_end(err.read_end.get());
  const testing_process::ended e = c.wait();
  EXPECT_EQ(e.signal, 0) << "ended by a signal";
  ASSERT_EQ(lseek(out.get(), 0, SEEK_SET), 0);
  const std::string written = testing_process::read_to_end(out.get());
  if (row.limit >= full.size()) {
    EXPECT_EQ(written, full);
    EXPECT_EQ(reported, "");
    EXPECT_EQ(e.exit_status, 0);
  } else {
    EXPECT_EQ(written, full.substr(0, row.limit));
    EXPECT_EQ(reported, "Failed to flush stdout: File too large\n");
    EXPECT_EQ(e.exit_status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimitTest,
    ::testing::Values(SizeLimitRow{"ZeroQuit", 0, "1\n", disposition::default_action},
                      SizeLimitRow{"ZeroRun", 0, "2\n", disposition::default_action},
                      // Inside the menu's second line.
                      SizeLimitRow{"InsideALineQuit", 30, "1\n", disposition::default_action},
                      SizeLimitRow{"InsideALineRun", 30, "2\n", disposition::default_action},
                      // Inside a progress line, SIGXFSZ inherited as ignored.
                      SizeLimitRow{"InsideTheRunIgnored", 1000, "2\n", disposition::ignored},
                      SizeLimitRow{"InsideTheRun", 1000, "2\n", disposition::default_action},
                      // Room for the whole quit path.
                      SizeLimitRow{"RoomForQuit", 1000, "1\n", disposition::default_action}),
    [](const auto& row) { return std::string(row.param.name); });

struct BuildRow {
  const char* name;
  const char* program;
};

void PrintTo(const BuildRow& row, std::ostream* os) {
  *os << row.name;
}

std::string with_newlines(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
    ++at;
  }
  return text;
}

// Whole progress lines after the start of the run, or -1 when `out` is anything else.
int progress_lines(const std::string& out) {
  const std::string start = dialogue::run_start();
  const std::string line = dialogue::progress();
  if (out.rfind(start, 0) != 0 || (out.size() - start.size()) % line.size() != 0) {
    return -1;
  }
  for (std::size_t i = start.size(); i < out.size(); i += line.size()) {
    if (out.compare(i, line.size(), line) != 0) {
      return -1;
    }
  }
  return static_cast<int>((out.size() - start.size()) / line.size());
}

class DataLimitTest : public ::testing::TestWithParam<BuildRow> {};

// Standard output is a terminal, so each line is written as it is made: what the terminal
// shows is how far the program got, and nothing at all means that main never ran.
TEST_P(DataLimitTest, EveryLimitEndsInTheFullRunOrAReportAfterWholeLines) {
  const std::regex report(
      "chunk-test: fatal error at src/(chunkmodel/world|chunk_run)\\.cpp:[0-9]+: "
      "Memory allocation failed\n");
  // A quarter of a chunk, so that the sweep ends the run inside most chunks in turn, whatever
  // the size of a pointer.
  constexpr rlim_t step = sizeof(worldutils::chunk) / 4;
  constexpr rlim_t ceiling = 64 * 1024 * 1024;
  int before_main = 0;
  int reported = 0;
  int reported_mid_run = 0;
  int last_lines = -1;
  bool completed = false;
  for (rlim_t limit = 0; limit <= ceiling && !completed; limit += step) {
    const testing_process::outcome got =
        testing_process::run({.program = GetParam().program,
                              .input = "2\n",
                              .out = testing_process::out_mode::terminal,
                              .how = {.limits = {{RLIMIT_DATA, limit}}}});
    const std::string out = with_newlines(got.out);
    SCOPED_TRACE("RLIMIT_DATA " + std::to_string(limit) + ": status " +
                 std::to_string(got.exit_status) + ", signal " + std::to_string(got.signal) +
                 ", stderr: " + got.err);
    ASSERT_EQ(got.err.find("terminate called"), std::string::npos);
    ASSERT_NE(got.signal, SIGABRT);
    if (got.exit_status == 0) {
      EXPECT_EQ(out, dialogue::run());
      EXPECT_EQ(got.err, "");
      completed = true;
    } else if (out.empty()) {
      // main never ran: the loader could not map a library, or the C library had no memory
      // for itself. Allowed only below every limit at which main ran.
      ASSERT_EQ(reported, 0) << "a limit that once let main run must let it run again";
      if (got.signal != 0) {
        // Where the C library's own start-up finds no memory, it crashes without a word: the
        // dynamic loader below about 36 KiB, the static C library (setting up its library
        // search paths) below about 190 KiB. No code of the program has run.
        ASSERT_EQ(got.signal, SIGSEGV);
        ASSERT_EQ(got.err, "");
      } else {
        // The loader or the C library tells why it stopped ("error while loading shared
        // libraries", "cannot allocate TLS data structures for initial thread", "Fatal glibc
        // error"), in its own words, which differ between architectures, and exits with 127.
        ASSERT_EQ(got.exit_status, 127);
        ASSERT_NE(got.err, "");
      }
      ++before_main;
    } else {
      ASSERT_EQ(got.signal, 0);
      ASSERT_EQ(got.exit_status, 1);
      ASSERT_TRUE(std::regex_match(got.err, report));
      const int lines = progress_lines(out);
      ASSERT_GE(lines, 0) << out;
      ASSERT_LE(lines, 100);
      EXPECT_GE(lines, last_lines) << "more memory must not end the run earlier";
      last_lines = lines;
      ++reported;
      reported_mid_run += lines > 0 ? 1 : 0;
    }
  }
  EXPECT_TRUE(completed) << "no limit up to " << ceiling << " bytes let the run complete";
  // Four steps to a chunk: the sweep ends the run inside most of the 100 chunks, some more
  // than once.
  EXPECT_GE(reported_mid_run, 200) << "limits before main: " << before_main;
}

INSTANTIATE_TEST_SUITE_P(Builds, DataLimitTest,
                         ::testing::Values(BuildRow{"Static", CHUNK_TEST_STATIC_EXE},
                                           BuildRow{"Dynamic", CHUNK_TEST_EXE}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

namespace {

struct BlockLimitRow {
  const char* name;
  const char* program;
  const char* argument;
  const char* kind;  // of block: block, larger or aligned (block_maker.cpp)
};

void PrintTo(const BlockLimitRow& row, std::ostream* os) {
  *os << row.name;
}

class BlockAddressLimitTest : public ::testing::TestWithParam<BlockLimitRow> {};

// ulimit -v: blocks made until no slab can be had, or, for derived blocks of another size or a
// stricter alignment, until the global heap has no more. operator new ends the program the
// library's way, and new (std::nothrow) answers nullptr, each after making blocks up to near the
// limit.
TEST_P(BlockAddressLimitTest, ExhaustionEndsTheLibrarysWayOrAnswersNullptr) {
  constexpr rlim_t limit = rlim_t{256} * 1024 * 1024;
  const BlockLimitRow& row = GetParam();
  const testing_process::outcome got = testing_process::run(
      {.program = row.program,
       .how = {.arguments = {row.argument, row.kind}, .limits = {{RLIMIT_AS, limit}}}});
  SCOPED_TRACE("status " + std::to_string(got.exit_status) + ", signal " +
               std::to_string(got.signal) + ", stdout: " + got.out + ", stderr: " + got.err);
  ASSERT_EQ(got.signal, 0);
  if (std::string(row.argument) == "nothrow") {
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.err, "");
    std::smatch count;
    ASSERT_TRUE(std::regex_match(got.out, count,
                                 std::regex("nullptr after ([0-9]+) blocks of ([0-9]+) bytes\n")));
    // Most of the limit went to blocks before the end: for the pool's cells of 16 bytes (12
    // with 4-byte pointers), half of it; for the heap's, with its own overhead on each, a
    // quarter.
    const std::size_t bytes = std::stoul(count[1]) * std::stoul(count[2]);
    EXPECT_GT(bytes, std::string(row.kind) == "block" ? limit / 2 : limit / 4);
  } else {
    EXPECT_EQ(got.exit_status, 1);
    EXPECT_EQ(got.out, "");
    // The pool's cells fail in the pool; the heap's where the library asks the heap.
    const std::string where =
        std::string(row.kind) == "block" ? "block_pool" : "(block|block_pool)";
    EXPECT_TRUE(
        std::regex_match(got.err, std::regex("chunkmodel: fatal error at src/chunkmodel/" + where +
                                             "\\.cpp:[0-9]+: Memory allocation failed\n")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, BlockAddressLimitTest,
    ::testing::Values(
        BlockLimitRow{"Static", BLOCK_MAKER_STATIC_EXE, "new", "block"},
        BlockLimitRow{"Dynamic", BLOCK_MAKER_EXE, "new", "block"},
        BlockLimitRow{"StaticNothrow", BLOCK_MAKER_STATIC_EXE, "nothrow", "block"},
        BlockLimitRow{"DynamicNothrow", BLOCK_MAKER_EXE, "nothrow", "block"},
        BlockLimitRow{"StaticLarger", BLOCK_MAKER_STATIC_EXE, "new", "larger"},
        BlockLimitRow{"DynamicLarger", BLOCK_MAKER_EXE, "new", "larger"},
        BlockLimitRow{"StaticLargerNothrow", BLOCK_MAKER_STATIC_EXE, "nothrow", "larger"},
        BlockLimitRow{"DynamicLargerNothrow", BLOCK_MAKER_EXE, "nothrow", "larger"},
        BlockLimitRow{"StaticAligned", BLOCK_MAKER_STATIC_EXE, "new", "aligned"},
        BlockLimitRow{"DynamicAligned", BLOCK_MAKER_EXE, "new", "aligned"},
        BlockLimitRow{"StaticAlignedNothrow", BLOCK_MAKER_STATIC_EXE, "nothrow", "aligned"},
        BlockLimitRow{"DynamicAlignedNothrow", BLOCK_MAKER_EXE, "nothrow", "aligned"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
