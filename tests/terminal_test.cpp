// chunk-test at a terminal: a pseudo-terminal stands in for the person typing.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "dialogue.hpp"
#include "run_process.hpp"
#include "target_skip.hpp"

namespace {

using namespace std::chrono_literals;

// Runs chunk-test as a child on a pseudo-terminal and plays the person at the keyboard. The
// constructor forks the child, type() writes to the master end, and screen() gathers what comes
// back into shown_, which is never cleared, so each call returns the whole transcript since the
// start and the tests compare it whole. exit_status() waits for the child and marks it ended,
// which tells the destructor that there is nothing left to kill.
class terminal_session {
 public:
  terminal_session() {
    std::vector<std::string> command = testing_process::target_command(CHUNK_TEST_EXE);
    std::vector<char*> argv;
    for (std::string& word : command) {
      argv.push_back(word.data());
    }
    // execv finds the end of the arguments by this null. The other pointers borrow from `command`,
    // which must stay alive and unchanged until the exec.
    argv.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      // Reached only when execv fails; _exit keeps the forked copy from running the test program's
      // exit handlers or flushing its buffers a second time.
      _exit(127);
    }
    // Typed text is not echoed, so what is read back is the program's own output.
    termios settings{};
    tcgetattr(master_, &settings);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(master_, TCSANOW, &settings);
  }
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;
  ~terminal_session() {
    // Once waited for, the pid may belong to another process, so it must not be signalled again.
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }

  [[nodiscard]] bool started() const { return pid_ > 0 && master_ >= 0; }

  void type(const std::string& text) const {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // What the terminal shows within `patience`, stopping early once `until` has appeared.
  std::string screen(std::chrono::milliseconds patience, const std::string& until = {}) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // An empty `until` would be found at once in any string, so it is tested first and means
    // waiting out the whole patience.
    while (until.empty() || shown_.find(until) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        break;
      }
      pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        // A timeout or an interrupted poll goes back to the deadline check, which alone ends the
        // wait.
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        break;  // the program closed the terminal
      }
      shown_.append(buffer, static_cast<std::size_t>(n));
    }
    return shown_;
  }

  [[nodiscard]] bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  int exit_status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    // A child killed by a signal gives -1, which no exit status equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string shown_;
};

// The terminal turns each newline into a carriage return and a line feed.
const std::string eol = "\r\n";
const std::string menu = dialogue::menu(eol);

TEST(TerminalTest, ShowsTheMenuThenWaitsThroughBlankLinesForTheChoice) {
  CHUNK_TEST_SKIP_IF(testing_target::no_terminal);
  terminal_session session;
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.screen(10s, menu), menu) << "the menu must be on the screen before input";
  EXPECT_TRUE(session.running());

  session.type("\n");
  session.type("   \n");
  session.type("\t\n");
  // With no text to wait for, this watches for the full 300 ms, and anything printed after the
  // menu would break the equality.
  EXPECT_EQ(session.screen(300ms), menu) << "blank lines are no choice";
  EXPECT_TRUE(session.running());

  session.type("1\n");
  EXPECT_EQ(session.screen(10s, "Quitting." + eol), dialogue::quit(eol));
  EXPECT_EQ(session.exit_status(), 0);
}

TEST(TerminalTest, RunsTheTestLineByLine) {
  CHUNK_TEST_SKIP_IF(testing_target::no_terminal);
  terminal_session session;
  ASSERT_TRUE(session.started());
  ASSERT_EQ(session.screen(10s, menu), menu);
  session.type("2\n");
  EXPECT_EQ(session.screen(10s, dialogue::report_line + eol), dialogue::run(eol));
  EXPECT_EQ(session.exit_status(), 0);
}

}  // namespace
