#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// Runs a program as a child process on real descriptors (files, pipes, sockets, terminals) that
// a test sets up, and collects what it wrote and how it ended.
namespace testing_process {

// A file descriptor with one owner.
class owned_fd {
 public:
  owned_fd() = default;
  explicit owned_fd(int fd) : fd_(fd) {}
  owned_fd(owned_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  owned_fd& operator=(owned_fd&& other) noexcept;
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  ~owned_fd();

  [[nodiscard]] int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

struct fd_pair {
  owned_fd read_end;   // for a socket pair: one end
  owned_fd write_end;  // and the other
};

fd_pair make_pipe();
fd_pair make_socket_pair();
fd_pair make_terminal();  // read_end: the master side; write_end: the terminal itself
// An unlinked temporary file holding `contents`, its offset at 0.
owned_fd make_file(const std::string& contents);
void set_nonblocking(int fd);

// Everything that `fd` yields until its end (or, for a terminal master, until the terminal
// closes), read from where its offset stands.
std::string read_to_end(int fd);
// What `fd` yields within `patience`, stopping early once the text ends with `until`.
std::string read_for(int fd, std::chrono::milliseconds patience, const std::string& until = {});
void write_all(int fd, const std::string& text);

// The command that runs `program`, one of this build's own executables: the emulator that a
// cross build names for its target, if it names one, then the program. The host need not be
// able to run the target's executables itself (no binfmt setting is relied on).
std::vector<std::string> target_command(const std::string& program);

enum class disposition { default_action, ignored };

struct limit {
  int resource;  // RLIMIT_FSIZE, RLIMIT_DATA, ...
  rlim_t value;  // soft and hard
};

// How a child starts, beyond its three standard descriptors.
struct setup {
  std::vector<std::string> arguments{};    // after the program's name
  std::vector<std::string> environment{};  // NAME=VALUE added to the child's environment
  disposition sigpipe = disposition::default_action;
  disposition sigxfsz = disposition::default_action;
  std::vector<limit> limits{};
  // The program is one of the host's own tools (strace), run as it is rather than through the
  // target's emulator.
  bool host_tool = false;
};

struct ended {
  int exit_status = -1;  // -1 when the child did not exit
  int signal = 0;        // the signal that ended the child, if one did
};

// A running child whose standard input, output and error are the given descriptors (-1: closed).
// The child holds no other descriptor of the test's.
class child {
 public:
  child(const std::string& program, int in_fd, int out_fd, int err_fd, const setup& how = {});
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child();  // kills a child that is still running

  [[nodiscard]] bool running() const;
  [[nodiscard]] pid_t pid() const { return pid_; }
  ended wait();

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

enum class in_mode { file, pipe, directory, closed };
// terminal: a pseudo-terminal, read back with the line ends it shows ("\r\n").
enum class out_mode { file, pipe, dev_full, closed, broken_pipe, terminal };

struct options {
  std::string program{};
  std::string input{};  // standard input, for in_mode::file and in_mode::pipe
  in_mode in = in_mode::file;
  out_mode out = out_mode::file;
  // Standard error on standard output's descriptor, as `> log 2>&1` makes it; `out` then holds
  // both. Otherwise standard error is a file of its own.
  bool err_with_out = false;
  setup how{};
};

struct outcome {
  std::string out{};  // standard output, for out_mode::file and out_mode::pipe
  std::string err{};
  int exit_status = -1;
  int signal = 0;
};

// Runs the program to its end.
outcome run(const options& how);

// Why this target cannot run `how`, or nullptr where it can (always, natively). Under
// WebAssembly, run() starts the program through node's child_process: a closed descriptor, a
// broken pipe's signal, a terminal, resource limits, another disposition of a signal and the
// host's own tools are not to be had there.
const char* unsupported(const options& how);

}  // namespace testing_process
