#include "run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/output.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#endif

extern char** environ;

namespace testing_process {
namespace {

// Passes a non-negative result through, so a call can be wrapped in place. It reads errno, so
// nothing may run between the failing call and this one.
int check(int rc, const char* what) {
  if (rc < 0) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
  return rc;
}

void close_on_exec(int fd) {
  check(fcntl(fd, F_SETFD, FD_CLOEXEC), "FD_CLOEXEC");
}

// Appends to `text` what `fd`, non-blocking, holds now.
void read_available(int fd, std::string& text) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno == EAGAIN) {
      return;
    } else if (errno != EINTR) {
      check(-1, "read");
    }
  }
}

// What the child `c` wrote to the terminal whose master is `master` and which `terminal` holds
// open here. Read while the child runs, so that it never waits on a full terminal, and to the
// end once it has ended: up to a mark written here through the terminal after the child's end,
// which the terminal delivers after every byte the child wrote. Read until the terminal closes
// instead, the text depends on when the master is read: a reader that is slow under load found
// lines missing at the end of a run. (Unused under WebAssembly, which runs no terminal rows.)
[[maybe_unused]] std::string read_terminal(int master, owned_fd terminal, const child& c) {
  const std::string mark = "\x1b[end of the child's output]";
  set_nonblocking(master);
  // A descriptor that polls readable once the child has ended, where the system has them.
#ifdef SYS_pidfd_open
  const owned_fd ended(static_cast<int>(syscall(SYS_pidfd_open, c.pid(), 0)));
#else
  const owned_fd ended(-1);
#endif
  std::string text;
  while (c.running()) {
    std::array<pollfd, 2> p{pollfd{.fd = master, .events = POLLIN, .revents = 0},
                            pollfd{.fd = ended.get(), .events = POLLIN, .revents = 0}};
    // Without a pidfd, the child's end is looked for every 10 ms.
    (void)poll(p.data(), ended.get() >= 0 ? 2 : 1, ended.get() >= 0 ? -1 : 10);
    read_available(master, text);
  }
  write_all(terminal.get(), mark);
  while (!text.ends_with(mark)) {
    pollfd p{.fd = master, .events = POLLIN, .revents = 0};
    (void)poll(&p, 1, -1);
    read_available(master, text);
  }
  text.resize(text.size() - mark.size());
  return text;
}

}  // namespace

std::vector<std::string> target_command(const std::string& program) {
  std::vector<std::string> command = {CHUNK_TEST_EMULATOR};
  command.push_back(program);
  return command;
}

owned_fd& owned_fd::operator=(owned_fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep -1.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

owned_fd::~owned_fd() {
  reset();
}

void owned_fd::reset() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

fd_pair make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec matters here: a child that inherited the write end of its own input pipe would
  // never see the end of its input.
  check(pipe2(fds.data(), O_CLOEXEC), "pipe");
  return {owned_fd(fds[0]), owned_fd(fds[1])};
}

fd_pair make_socket_pair() {
  std::array<int, 2> fds{};
  check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), "socketpair");
  return {owned_fd(fds[0]), owned_fd(fds[1])};
}

fd_pair make_terminal() {
  int master = -1;
  int terminal = -1;
  check(openpty(&master, &terminal, nullptr, nullptr, nullptr), "openpty");
  // openpty takes no close-on-exec flag, so it is set on both ends afterwards.
  close_on_exec(master);
  close_on_exec(terminal);
  // Typed text is not echoed, so what the master reads is the program's own output.
  termios settings{};
  check(tcgetattr(terminal, &settings), "tcgetattr");
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  check(tcsetattr(terminal, TCSANOW, &settings), "tcsetattr");
  return {owned_fd(master), owned_fd(terminal)};
}

owned_fd make_file(const std::string& contents) {
  owned_fd file(check(open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600), "O_TMPFILE"));
  write_all(file.get(), contents);
  check(static_cast<int>(lseek(file.get(), 0, SEEK_SET)), "lseek");
  return file;
}

void set_nonblocking(int fd) {
  const int flags = check(fcntl(fd, F_GETFL), "F_GETFL");
  check(fcntl(fd, F_SETFL, flags | O_NONBLOCK), "F_SETFL");
}

std::string read_to_end(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno == EIO) {  // EIO: a terminal whose last user has closed it
      return text;
    } else if (errno == EAGAIN) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      poll(&p, 1, -1);
    } else if (errno != EINTR) {
      check(-1, "read");
    }
  }
}

std::string read_for(int fd, std::chrono::milliseconds patience, const std::string& until) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + patience;
  std::string text;
  // The whole text is compared, so an ending split over two reads still matches. If more text
  // arrives in the same read as the ending, reading goes on. An empty `until` waits out the full
  // patience unless the stream ends first.
  while (until.empty() || !text.ends_with(until)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
      // stop.
      continue;
    }
    std::array<char, 4096> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

void write_all(int fd, const std::string& text) {
  // The platform call returns the error number itself, 0 for success, so check() does not fit
  // here.
  if (const int error_number = chunkmodel::platform::write_all(fd, text); error_number != 0) {
    throw std::runtime_error(std::string("write: ") + std::strerror(error_number));
  }
}

child::child(const std::string& program, int in_fd, int out_fd, int err_fd, const setup& how) {
  // Everything the child needs is prepared here: after fork it only makes system calls.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    env_strings.emplace_back(*e);
  }
  env_strings.insert(env_strings.end(), how.environment.begin(), how.environment.end());
  std::vector<char*> envp;
  // The pointers refer into the strings, so env_strings must be complete before this loop and
  // unchanged until exec. The same holds for `command` and argv below.
  for (std::string& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> command =
      how.host_tool ? std::vector<std::string>{program} : target_command(program);
  command.insert(command.end(), how.arguments.begin(), how.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  pid_ = check(fork(), "fork");
  if (pid_ != 0) {
    return;
  }
  // The child. Descriptors are moved above 2 first, so that one may serve as two streams.
  const std::array<int, 3> wanted = {in_fd, out_fd, err_fd};
  std::array<int, 3> moved{};
  for (std::size_t i = 0; i < 3; ++i) {
    // With in 4, out 0 and err 0, a direct dup2(4, 0) would overwrite descriptor 0 before it was
    // copied to 1 and 2. These copies vanish at exec; those that dup2 makes do not carry the flag
    // and stay open.
    moved.at(i) = wanted.at(i) < 0 ? -1 : fcntl(wanted.at(i), F_DUPFD_CLOEXEC, 3);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved.at(static_cast<std::size_t>(i)) < 0) {
      close(i);
    } else {
      dup2(moved.at(static_cast<std::size_t>(i)), i);
    }
  }
  if (in_fd >= 0 && isatty(STDIN_FILENO) == 1) {
    // A terminal on standard input becomes the child's controlling terminal, as a shell does.
    setsid();
    // Only a session leader without a controlling terminal can take one, hence setsid first.
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Ignored signals and the signal mask survive exec, so both are set explicitly instead of being
  // inherited from the test runner.
  action.sa_handler = how.sigpipe == disposition::ignored ? SIG_IGN : SIG_DFL;
  sigaction(SIGPIPE, &action, nullptr);
  action.sa_handler = how.sigxfsz == disposition::ignored ? SIG_IGN : SIG_DFL;
  sigaction(SIGXFSZ, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const limit& l : how.limits) {
    const rlimit value{.rlim_cur = l.value, .rlim_max = l.value};
    setrlimit(l.resource, &value);
  }
  execve(argv[0], argv.data(), envp.data());
  // Reached only when execve fails; the parent then sees exit status 127. _exit skips the exit
  // handlers and the stdio buffers copied from the parent.
  _exit(127);
}

child::~child() {
  // After wait() the pid may belong to another process, so it must not be signalled.
  if (!waited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool child::running() const {
  siginfo_t info{};
  // WNOWAIT: looks without reaping, so wait() still sees the status.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

ended child::wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      check(-1, "waitpid");
    }
  }
  waited_ = true;
  ended e;
  if (WIFEXITED(status)) {
    e.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

#ifdef __EMSCRIPTEN__
// Under node a wasm program cannot fork: node's child_process runs the program, to its end, on
// descriptors that node opens itself (its own, not this program's). The job is one line of
// JSON: the command, and the path that each stream is opened on. Answers the exit status, or
// minus the number of the signal that ended the child.
// NOLINTBEGIN: JavaScript, which clang-format would take for C++
// clang-format off
EM_JS(int, node_spawn, (const char* job_text), {
  const job = JSON.parse(UTF8ToString(job_text));
  const fs = require("fs");
  const opened = [];
  const open = (path, flags) => {
    const fd = fs.openSync(path, flags);
    opened.push(fd);
    return fd;
  };
  const stdin = open(job.in, "r");
  const stdout = open(job.out, job.out === "/dev/full" ? "w" : "w+");
  const stderr = job.err_with_out ? stdout : open(job.err, "w+");
  const env = Object.assign({}, process.env);
  for (const pair of job.env) {
    const at = pair.indexOf("=");
    env[pair.slice(0, at)] = pair.slice(at + 1);
  }
  const r = require("child_process").spawnSync(job.command[0], job.command.slice(1), {
    stdio: [stdin, stdout, stderr],
    env: env
  });
  opened.forEach((fd) => fs.closeSync(fd));
  if (r.error) {
    throw r.error;
  }
  return r.status !== null ? r.status : -require("os").constants.signals[r.signal];
});
// clang-format on
// NOLINTEND

namespace {

// `text` as a JSON string.
std::string json(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      std::array<char, 8> escaped{};
      (void)std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte);
      quoted += escaped.data();
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string json(const std::vector<std::string>& words) {
  std::string list = "[";
  for (const std::string& word : words) {
    list += (list.size() > 1 ? "," : "") + json(word);
  }
  return list + "]";
}

std::string file_contents(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::array<char, 4096> chunk{};
    for (std::size_t n = 0; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
      text.append(chunk.data(), n);
    }
    (void)std::fclose(f);
  }
  return text;
}

}  // namespace

const char* unsupported(const options& how) {
  if (how.in == in_mode::closed || how.out == out_mode::closed) {
    return "a closed standard stream: node's child_process opens /dev/null in its place";
  }
  if (how.out == out_mode::broken_pipe || how.how.sigpipe != disposition::default_action ||
      how.how.sigxfsz != disposition::default_action) {
    return "signals: a WebAssembly program has none, and node ignores SIGPIPE in itself";
  }
  if (how.in == in_mode::pipe || how.out == out_mode::pipe) {
    return "a pipe that the test writes or reads: a WebAssembly program cannot hand one of its own "
           "to node's child_process (the dialogue rows run chunk-test through pipes under node)";
  }
  if (how.out == out_mode::terminal) {
    return "terminals: emscripten has no pseudo-terminal, and node's child_process gives a child "
           "none";
  }
  if (!how.how.limits.empty()) {
    return "resource limits: node's child_process sets none on a child";
  }
  if (how.how.host_tool) {
    return "the host's own tools (strace) trace node, not the WebAssembly program";
  }
  return nullptr;
}

outcome run(const options& how) {
  if (const char* why = unsupported(how); why != nullptr) {
    throw std::logic_error(std::string("run: ") + why);
  }
  std::string work = (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
  work += "/chunk-run.XXXXXX";
  if (mkdtemp(work.data()) == nullptr) {
    check(-1, "mkdtemp");
  }
  const std::string input = work + "/in";
  const std::string out = work + "/out";
  const std::string err = work + "/err";
  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    (void)std::fwrite(how.input.data(), 1, how.input.size(), f);
    (void)std::fclose(f);
  }
  std::vector<std::string> command = target_command(how.program);
  command.insert(command.end(), how.how.arguments.begin(), how.how.arguments.end());
  const std::string in_path = how.in == in_mode::directory ? "/" : input;
  const std::string out_path = how.out == out_mode::dev_full ? "/dev/full" : out;
  const std::string job = "{\"command\":" + json(command) +
                          ",\"env\":" + json(how.how.environment) + ",\"in\":" + json(in_path) +
                          ",\"out\":" + json(out_path) + ",\"err\":" + json(err) +
                          ",\"err_with_out\":" + (how.err_with_out ? "true" : "false") + "}";
  const int status = node_spawn(job.c_str());
  outcome result;
  if (status >= 0) {
    result.exit_status = status;
  } else {
    result.signal = -status;
  }
  if (how.out == out_mode::file) {
    result.out = file_contents(out);
  }
  if (!how.err_with_out) {
    result.err = file_contents(err);
  }
  for (const std::string& path : {input, out, err}) {
    (void)std::remove(path.c_str());
  }
  (void)rmdir(work.c_str());
  return result;
}
#else
const char* unsupported(const options& /*how*/) {
  return nullptr;
}

outcome run(const options& how) {
  owned_fd in;
  fd_pair in_pipe;
  switch (how.in) {
    case in_mode::file:
      in = make_file(how.input);
      break;
    case in_mode::pipe:
      in_pipe = make_pipe();
      in = std::move(in_pipe.read_end);
      break;
    case in_mode::directory:
      in = owned_fd(check(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open /"));
      break;
    case in_mode::closed:
      break;
  }
  owned_fd out;
  fd_pair out_pipe;
  fd_pair out_terminal;
  switch (how.out) {
    case out_mode::file:
      out = make_file("");
      break;
    case out_mode::pipe:
    case out_mode::broken_pipe:
      out_pipe = make_pipe();
      out = std::move(out_pipe.write_end);
      if (how.out == out_mode::broken_pipe) {
        out_pipe.read_end.reset();  // the reader is gone before the child starts
      }
      break;
    case out_mode::dev_full:
      out = owned_fd(check(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full"));
      break;
    case out_mode::terminal:
      out_terminal = make_terminal();
      out = std::move(out_terminal.write_end);
      break;
    case out_mode::closed:
      break;
  }
  // Standard error goes to a file: a pipe would not show a write that fails on it.
  owned_fd err = make_file("");

  child c(how.program, in.get(), out.get(), how.err_with_out ? out.get() : err.get(), how.how);
  in.reset();
  if (how.in == in_mode::pipe) {
    write_all(in_pipe.write_end.get(), how.input);
    in_pipe.write_end.reset();
  }
  outcome result;
  if (how.out == out_mode::pipe) {
    out.reset();
    result.out = read_to_end(out_pipe.read_end.get());
  } else if (how.out == out_mode::terminal) {
    result.out = read_terminal(out_terminal.read_end.get(), std::move(out), c);
  }
  const ended e = c.wait();
  result.exit_status = e.exit_status;
  result.signal = e.signal;
  if (how.out == out_mode::file) {
    check(static_cast<int>(lseek(out.get(), 0, SEEK_SET)), "lseek");
    result.out = read_to_end(out.get());
  }
  check(static_cast<int>(lseek(err.get(), 0, SEEK_SET)), "lseek");
  result.err = read_to_end(err.get());
  return result;
}

#endif

}  // namespace testing_process
