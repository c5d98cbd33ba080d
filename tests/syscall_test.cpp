// chunk-test under strace: how it writes, and what it does when a read or a write fails,
// is interrupted, must wait or is cut short, injected at every read and write that it makes;
// and its world's key when the system gives no randomness.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "run_process.hpp"

namespace {

using testing_process::fd_pair;
using testing_process::owned_fd;

constexpr const char* strace = CHUNK_TEST_STRACE;

// The system call that poll(2) makes: the C library calls poll where the architecture has it,
// and ppoll where it has only that (aarch64). read(2) and write(2) are read and write on every
// Linux architecture.
#ifdef SYS_poll
constexpr const char* poll_call = "poll";
#else
constexpr const char* poll_call = "ppoll";
#endif

enum class sink { pipe, file, terminal };

struct traced {
  std::string out;  // standard output; from a terminal with its line ends as the program wrote
  std::string err;
  int exit_status = -1;
  int signal = 0;
};

// One read(2) or write(2) of the traced program, as strace shows it.
struct call {
  bool is_read = false;
  int fd = -1;
  long result = -1;
};

std::string without_carriage_returns(const std::string& text) {
  return std::regex_replace(text, std::regex("\r\n"), "\n");
}

// Runs chunk-test under strace with `choice` as its standard input (a file) and `out` as its
// standard output; `extra` are more strace arguments.
traced run_traced(sink out, const std::string& choice, std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"-qq"};
  if (std::find(extra.begin(), extra.end(), "-o") == extra.end()) {
    arguments.insert(arguments.end(), {"-o", "/dev/null"});  // the trace is not the program's
  }
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.emplace_back(CHUNK_TEST_EXE);
  const owned_fd in = testing_process::make_file(choice);
  const owned_fd err = testing_process::make_file("");
  traced got;
  testing_process::ended e;
  if (out == sink::file) {
    const owned_fd file = testing_process::make_file("");
    {
      testing_process::child c(strace, in.get(), file.get(), err.get(),
                               {.arguments = arguments, .host_tool = true});
      e = c.wait();
    }
    lseek(file.get(), 0, SEEK_SET);
    got.out = testing_process::read_to_end(file.get());
  } else {
    fd_pair ends =
        out == sink::pipe ? testing_process::make_pipe() : testing_process::make_terminal();
    testing_process::child c(strace, in.get(), ends.write_end.get(), err.get(),
                             {.arguments = arguments, .host_tool = true});
    ends.write_end.reset();
    got.out = testing_process::read_to_end(ends.read_end.get());
    e = c.wait();
    if (out == sink::terminal) {
      got.out = without_carriage_returns(got.out);
    }
  }
  lseek(err.get(), 0, SEEK_SET);
  got.err = testing_process::read_to_end(err.get());
  got.exit_status = e.exit_status;
  got.signal = e.signal;
  return got;
}

// Every read and write of an undisturbed run, in order.
std::vector<call> calls_of(sink out, const std::string& choice) {
  const std::string trace = testing::TempDir() + "chunk-test-calls." + std::to_string(getpid());
  const traced got = run_traced(out, choice, {"-e", "trace=read,write", "-o", trace});
  EXPECT_EQ(got.exit_status, 0) << got.err;
  std::vector<call> calls;
  std::ifstream lines(trace);
  const std::regex shape(R"(^(read|write)\((\d+),.*\) += (-?\d+).*)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, shape)) {
      calls.push_back({m[1] == "read", std::stoi(m[2]), std::stol(m[3])});
    }
  }
  std::remove(trace.c_str());
  return calls;
}

struct FaultRow {
  const char* name;
  sink out;
  const char* choice;
};

void PrintTo(const FaultRow& row, std::ostream* os) {
  *os << row.name;
}

class InjectedFaultTest : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(strace, X_OK), 0) << "this test needs strace: install the strace package";
  }
};

// At each read of standard input and each write of standard output in turn: a real failure is
// reported; an interruption, a descriptor not ready or a short write is carried through.
TEST_P(InjectedFaultTest, EveryReadAndWriteIsCompletedOrReported) {
  const FaultRow& row = GetParam();
  const std::string full = std::string(row.choice) == "1\n" ? dialogue::quit() : dialogue::run();
  const std::vector<call> calls = calls_of(row.out, row.choice);
  int reads = 0;
  int writes = 0;
  std::size_t written_before = 0;  // bytes of standard output before this write
  int checked_reads = 0;
  int checked_writes = 0;
  for (const call& c : calls) {
    const int occurrence = c.is_read ? ++reads : ++writes;
    if (c.fd != (c.is_read ? 0 : 1)) {
      continue;  // the dynamic loader's reads of libraries
    }
    const std::string where =
        std::string(c.is_read ? "read" : "write") + " " + std::to_string(occurrence);
    const std::string inject = std::string("inject=") + (c.is_read ? "read" : "write") + ":";
    const std::string when = ":when=" + std::to_string(occurrence);
    struct failure {
      const char* name;
      int number;
    };
    for (const failure error :
         {failure{"EIO", EIO}, failure{"ENOSPC", ENOSPC}, failure{"EPIPE", EPIPE}}) {
      const traced got =
          run_traced(row.out, row.choice, {"-e", inject + "error=" + error.name + when});
      SCOPED_TRACE(where + " fails with " + error.name);
      EXPECT_EQ(got.signal, 0);
      EXPECT_EQ(got.exit_status, 1);
      const std::string text = std::strerror(error.number);
      if (c.is_read) {
        EXPECT_EQ(got.out, dialogue::menu());
        EXPECT_TRUE(std::regex_match(
            got.err, std::regex("chunk-test: fatal error at src/choice_reader\\.cpp:[0-9]+: "
                                "Failed to read standard input: " +
                                text + "\n")))
            << got.err;
      } else {
        // The lines of the earlier writes, whole; none after.
        EXPECT_EQ(got.out, full.substr(0, written_before));
        EXPECT_EQ(got.err, "Failed to flush stdout: " + text + "\n");
      }
    }
    for (const char* error : {"EINTR", "EAGAIN"}) {
      const traced got = run_traced(row.out, row.choice, {"-e", inject + "error=" + error + when});
      SCOPED_TRACE(where + " fails with " + error);
      EXPECT_EQ(got.out, full);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.exit_status, 0);
    }
    {
      // Waiting itself fails: the failure of poll(2) is reported.
      const traced got = run_traced(row.out, row.choice,
                                    {"-e", inject + "error=EAGAIN" + when, "-e",
                                     std::string("inject=") + poll_call + ":error=ENOMEM:when=1"});
      SCOPED_TRACE(where + " not ready, and the wait fails");
      EXPECT_EQ(got.exit_status, 1);
      const std::string text = std::strerror(ENOMEM);
      if (c.is_read) {
        EXPECT_EQ(got.out, dialogue::menu());
        EXPECT_TRUE(got.err.ends_with(": Failed to read standard input: " + text + "\n"))
            << got.err;
      } else {
        EXPECT_EQ(got.out, full.substr(0, written_before));
        EXPECT_EQ(got.err, "Failed to flush stdout: " + text + "\n");
      }
    }
    {
      // The wait is interrupted by a signal: it is repeated.
      const traced got = run_traced(
          row.out, row.choice,
          {"-e", inject + "error=EAGAIN" + when, "-e", "inject=poll:error=EINTR:when=1"});
      SCOPED_TRACE(where + " not ready, and the wait interrupted");
      EXPECT_EQ(got.out, full);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.exit_status, 0);
    }
    if (!c.is_read) {
      // The write is skipped while the program is told that it wrote one byte: the output
      // lacks exactly that byte, and the rest of the write follows it.
      const traced got = run_traced(row.out, row.choice, {"-e", inject + "retval=1" + when});
      SCOPED_TRACE(where + " short by all but one byte");
      std::string expected = full;
      expected.erase(written_before, 1);
      EXPECT_EQ(got.out, expected);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.exit_status, 0);
      written_before += static_cast<std::size_t>(c.result);
      ++checked_writes;
    } else {
      ++checked_reads;
    }
  }
  EXPECT_GE(checked_reads, 1);
  EXPECT_GE(checked_writes, 1);
  EXPECT_EQ(written_before, full.size()) << "the undisturbed run wrote everything";
}

INSTANTIATE_TEST_SUITE_P(Streams, InjectedFaultTest,
                         ::testing::Values(FaultRow{"PipeQuit", sink::pipe, "1\n"},
                                           FaultRow{"PipeRun", sink::pipe, "2\n"},
                                           FaultRow{"FileQuit", sink::file, "1\n"},
                                           FaultRow{"FileRun", sink::file, "2\n"},
                                           FaultRow{"TerminalQuit", sink::terminal, "1\n"},
                                           FaultRow{"TerminalRun", sink::terminal, "2\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

class WriteCountTest : public InjectedFaultTest {};

// Into a pipe or file a whole run is one write; at a terminal each line is written as it is
// made.
TEST_F(WriteCountTest, ARunIntoAPipeOrFileTakesOneWriteAndAtATerminalOneALine) {
  for (const sink out : {sink::pipe, sink::file, sink::terminal}) {
    int writes = 0;
    for (const call& c : calls_of(out, "2\n")) {
      writes += !c.is_read && c.fd == 1 ? 1 : 0;
    }
    EXPECT_EQ(writes, out == sink::terminal ? 105 : 1);
  }
}

// The world's index takes its key from getrandom(2); where that fails (an old kernel, no
// entropy yet at boot, a sandbox that refuses it), the run is the same, key and all taken from
// addresses and clocks instead. The trace shows that the failure was injected into the world's
// own call.
TEST(RandomKeyTest, ARunNeedsNoRandomnessFromTheSystem) {
  for (const char* error : {"ENOSYS", "EAGAIN", "EPERM"}) {
    SCOPED_TRACE(error);
    const std::string trace =
        testing::TempDir() + "chunk-test-getrandom." + std::to_string(getpid());
    const traced got = run_traced(sink::pipe, "2\n",
                                  {"-e", "trace=getrandom", "-e",
                                   std::string("inject=getrandom:error=") + error, "-o", trace});
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.out, dialogue::run());
    std::ifstream lines(trace);
    bool injected = false;
    for (std::string line; std::getline(lines, line);) {
      injected = injected || (line.find("GRND_NONBLOCK") != std::string::npos &&
                              line.find(std::string("= -1 ") + error) != std::string::npos &&
                              line.find("(INJECTED)") != std::string::npos);
    }
    std::remove(trace.c_str());
    EXPECT_TRUE(injected) << "the world's getrandom was not seen to fail";
  }
}

}  // namespace
