// chunk-test on streams as shells, terminals and schedulers hand them: non-blocking, shared,
// seekable. Every stream is real: pipes, sockets, pseudo-terminals, files.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dialogue.hpp"
#include "run_process.hpp"
#include "target_skip.hpp"

namespace {

using namespace std::chrono_literals;
using testing_process::child;
using testing_process::fd_pair;
using testing_process::owned_fd;

enum class source { pipe, socket, terminal };

struct InputRow {
  const char* name;
  source kind;
  bool nonblocking;
  bool writer_stays_open = false;  // the choice is sent and the writing end kept open
};

void PrintTo(const InputRow& row, std::ostream* os) {
  *os << row.name;
}

fd_pair make_source(source kind) {
  switch (kind) {
    case source::pipe:
      return testing_process::make_pipe();
    case source::socket:
      return testing_process::make_socket_pair();
    case source::terminal:
      return testing_process::make_terminal();
  }
  return {};
}

class LateInputTest : public testing_target::running_child_test<InputRow> {};

// The choice arrives after the program has started waiting for it.
TEST_P(LateInputTest, WaitsForTheChoiceAndRunsExactly) {
  const InputRow& row = GetParam();
  fd_pair in = make_source(row.kind);
  // The child reads the pipe's read end, the second socket, or the terminal; the test writes
  // into the other end.
  owned_fd& theirs = row.kind == source::pipe ? in.read_end : in.write_end;
  owned_fd& ours = row.kind == source::pipe ? in.write_end : in.read_end;
  if (row.nonblocking) {
    testing_process::set_nonblocking(theirs.get());
  }
  fd_pair out = testing_process::make_pipe();
  const owned_fd err = testing_process::make_file("");
  child c(CHUNK_TEST_EXE, theirs.get(), out.write_end.get(), err.get());
  theirs.reset();
  out.write_end.reset();

  if (row.kind == source::terminal) {
    // Output into a pipe, input from a terminal: the menu is on the pipe before anything is
    // typed, so whoever reads the pipe shows it to the person at the terminal.
    EXPECT_EQ(testing_process::read_for(out.read_end.get(), 10s, dialogue::menu()),
              dialogue::menu());
  } else {
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(c.running()) << "the program must wait for its input";

  testing_process::write_all(ours.get(), "2\n");
  std::string rest;
  if (row.kind == source::terminal || row.writer_stays_open) {
    // The choice is there to read although the input has not ended: the whole run comes
    // within a bounded time, with nothing more sent.
    rest = testing_process::read_for(out.read_end.get(), 10s, dialogue::report_line + "\n");
    EXPECT_TRUE(rest.ends_with(dialogue::report_line + "\n")) << "the program waited for more";
  }
  if (row.kind != source::terminal) {
    ours.reset();  // the end of the input, which also ends a wait that should not be
  }
  rest += testing_process::read_to_end(out.read_end.get());
  const testing_process::ended e = c.wait();
  const std::string shown = row.kind == source::terminal ? dialogue::menu() + rest : rest;
  EXPECT_EQ(shown, dialogue::run());
  EXPECT_EQ(testing_process::read_to_end(err.get()), "");
  EXPECT_EQ(e.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, LateInputTest,
                         ::testing::Values(InputRow{"Pipe", source::pipe, false},
                                           InputRow{"NonBlockingPipe", source::pipe, true},
                                           InputRow{"NonBlockingPipeKeptOpen", source::pipe, true,
                                                    true},
                                           InputRow{"NonBlockingSocket", source::socket, true},
                                           InputRow{"Terminal", source::terminal, false},
                                           InputRow{"NonBlockingTerminal", source::terminal, true}),
                         [](const auto& row) { return std::string(row.param.name); });

struct SharedFileRow {
  const char* name;
  std::string input;
  std::string left;  // what a second reader of the file finds after chunk-test
  int exit_status;
};

void PrintTo(const SharedFileRow& row, std::ostream* os) {
  *os << row.name;
}

class SharedFileTest : public ::testing::TestWithParam<SharedFileRow> {};

// As in `{ read -r header; chunk-test; cat; } < answers`: the program shares the file's offset
// with the commands before and after it, and takes only the bytes of its choice.
TEST_P(SharedFileTest, LeavesWhatFollowsTheChoiceForTheNextReader) {
  CHUNK_TEST_SKIP_IF(testing_target::no_shared_offset);
  const SharedFileRow& row = GetParam();
  const std::string header = "header line\n";
  const owned_fd in = testing_process::make_file(header + row.input);
  ASSERT_EQ(lseek(in.get(), static_cast<off_t>(header.size()), SEEK_SET),
            static_cast<off_t>(header.size()));
  const owned_fd out = testing_process::make_file("");
  const owned_fd err = testing_process::make_file("");
  child c(CHUNK_TEST_EXE, in.get(), out.get(), err.get());
  EXPECT_EQ(c.wait().exit_status, row.exit_status);
  EXPECT_EQ(testing_process::read_to_end(in.get()), row.left);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, SharedFileTest,
    ::testing::Values(
        SharedFileRow{"Quit", "1\nrest of the script\n", "\nrest of the script\n", 0},
        SharedFileRow{"Run", "  2 tail", " tail", 0},
        // Every blank is taken while looking for the choice.
        SharedFileRow{"BlanksOnly", "\n \t\n", "", 0},
        // More than one buffer of the program's read is given back.
        SharedFileRow{"LongRest", "1\n" + std::string(10000, 'x'), "\n" + std::string(10000, 'x'),
                      0},
        // The program reads 4096 bytes at a time: the choice after the first
        // read, and across the end of the first read.
        SharedFileRow{"ChoiceInTheSecondRead", std::string(5000, ' ') + "1\nrest", "\nrest", 0},
        SharedFileRow{"ChoiceAcrossReads", std::string(4095, ' ') + "12\nrest", "\nrest", 0},
        // One byte of choice and one byte after it: that byte stays.
        SharedFileRow{"OneByteChoice", "1\n", "\n", 0},
        // An error leaves the offending character.
        SharedFileRow{"Letters", " abc\n", "abc\n", 1},
        SharedFileRow{"Overflow", "2147483648\n", "8\n", 1},
        SharedFileRow{"MinusBlank", "- 5\n", " 5\n", 1},
        SharedFileRow{"NotUtf8", "1\xE2\x82(\n", "\xE2\x82(\n", 1}),
    [](const auto& row) { return std::string(row.param.name); });

class FullOutputTest : public testing_target::running_child_test<std::string> {};

// A slow reader on a pipe whose write end is non-blocking: the program waits for room.
TEST_P(FullOutputTest, WaitsForANonBlockingPipeToDrain) {
  fd_pair out = testing_process::make_pipe();
  ASSERT_GE(fcntl(out.write_end.get(), F_SETPIPE_SZ, 4096), 0);
  testing_process::set_nonblocking(out.write_end.get());
  std::string filler;
  while (write(out.write_end.get(), "f", 1) == 1) {
    filler += 'f';
  }
  ASSERT_EQ(errno, EAGAIN);
  const owned_fd in = testing_process::make_file(GetParam());
  const owned_fd err = testing_process::make_file("");
  child c(CHUNK_TEST_EXE, in.get(), out.write_end.get(), err.get());
  out.write_end.reset();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(c.running()) << "the program must wait for room in the pipe";

  const std::string got = testing_process::read_to_end(out.read_end.get());
  EXPECT_EQ(got, filler + (GetParam() == "1\n" ? dialogue::quit() : dialogue::run()));
  EXPECT_EQ(c.wait().exit_status, 0);
  EXPECT_EQ(testing_process::read_to_end(err.get()), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, FullOutputTest,
                         ::testing::Values(std::string("1\n"), std::string("2\n")),
                         [](const auto& row) { return row.param == "1\n" ? "Quit" : "Run"; });

// What /proc shows of a process now: whether it sleeps, and the CPU time it has used.
struct process_sample {
  bool asleep = false;
  std::chrono::duration<double> cpu{};
};

process_sample sample(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat_file, line);
  // The command name, in parentheses, may hold blanks: the fields are counted from after it.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) {
    ADD_FAILURE() << "no /proc/" << pid << "/stat";
    return {};
  }
  std::istringstream fields(line.substr(name_end + 1));
  char state = '?';
  fields >> state;
  std::string skipped;
  for (int field = 4; field < 14; ++field) {
    fields >> skipped;
  }
  long user_ticks = 0;
  long system_ticks = 0;
  fields >> user_ticks >> system_ticks;
  return {.asleep = state == 'S',
          .cpu = std::chrono::duration<double>(static_cast<double>(user_ticks + system_ticks) /
                                               static_cast<double>(sysconf(_SC_CLK_TCK)))};
}

struct IdleRow {
  const char* name;
  bool output_full;  // waits for room in standard output; otherwise for standard input
};

void PrintTo(const IdleRow& row, std::ostream* os) {
  *os << row.name;
}

class IdleWaitTest : public testing_target::running_child_test<IdleRow> {};

// A non-blocking descriptor that is not ready: the program sleeps until it is, rather than
// asking again and again. Over a second of waiting it is seen asleep and uses a small part of
// that second of CPU. A program that spins uses all the CPU it is given and is never asleep,
// so the two checks hold apart even on a loaded machine.
TEST_P(IdleWaitTest, SleepsUntilTheDescriptorIsReady) {
  const bool output_full = GetParam().output_full;
  // Standard input: a non-blocking pipe whose writer stays open with nothing in it, or a file.
  fd_pair in_pipe = testing_process::make_pipe();
  const owned_fd in_file = testing_process::make_file("2\n");
  fd_pair out = testing_process::make_pipe();
  std::string filler;
  if (output_full) {
    ASSERT_GE(fcntl(out.write_end.get(), F_SETPIPE_SZ, 4096), 0);
    testing_process::set_nonblocking(out.write_end.get());
    while (write(out.write_end.get(), "f", 1) == 1) {
      filler += 'f';
    }
    ASSERT_EQ(errno, EAGAIN);
  } else {
    testing_process::set_nonblocking(in_pipe.read_end.get());
  }
  const owned_fd err = testing_process::make_file("");
  child c(CHUNK_TEST_EXE, output_full ? in_file.get() : in_pipe.read_end.get(), out.write_end.get(),
          err.get());
  in_pipe.read_end.reset();
  out.write_end.reset();

  // Until it first sleeps it is starting, and reading and running (which a slow emulator may
  // take a while over); the CPU of that is not the wait's.
  using clock = std::chrono::steady_clock;
  const auto patience = clock::now() + 5s;
  while (!sample(c.pid()).asleep && clock::now() < patience) {
    std::this_thread::sleep_for(10ms);
  }
  const auto start = clock::now();
  const process_sample first = sample(c.pid());
  int samples = 0;
  int asleep = 0;
  while (clock::now() - start < 1s) {
    std::this_thread::sleep_for(20ms);
    ++samples;
    asleep += sample(c.pid()).asleep ? 1 : 0;
  }
  const process_sample last = sample(c.pid());
  const std::chrono::duration<double> waited = clock::now() - start;
  ASSERT_TRUE(c.running()) << "the program must still be waiting";

  if (!output_full) {
    testing_process::write_all(in_pipe.write_end.get(), "2\n");
    in_pipe.write_end.reset();
  }
  EXPECT_EQ(testing_process::read_to_end(out.read_end.get()), filler + dialogue::run());
  EXPECT_EQ(c.wait().exit_status, 0);
  EXPECT_EQ(testing_process::read_to_end(err.get()), "");
  EXPECT_LT((last.cpu - first.cpu).count(), 0.3 * waited.count())
      << "CPU seconds used in " << waited.count() << " s of waiting";
  EXPECT_GE(asleep * 4, samples * 3) << "asleep in " << asleep << " of " << samples << " looks";
}

INSTANTIATE_TEST_SUITE_P(Waits, IdleWaitTest,
                         ::testing::Values(IdleRow{"ForInput", false},
                                           IdleRow{"ForRoomInOutput", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
