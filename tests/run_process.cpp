#include "run_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_process {
namespace {

void check(int rc, const char* what) {
  if (rc != 0) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(rc == -1 ? errno : rc));
  }
}

// An unlinked temporary file for one stream.
struct temp_file {
  temp_file() : file(std::tmpfile()) {
    if (file == nullptr) {
      throw std::runtime_error("tmpfile failed");
    }
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  ~temp_file() { std::fclose(file); }

  [[nodiscard]] int fd() const { return fileno(file); }

  [[nodiscard]] std::string contents() const {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

  FILE* file;
};

}  // namespace

outcome run(const options& how) {
  temp_file in;
  temp_file out;
  temp_file err;
  std::fwrite(how.input.data(), 1, how.input.size(), in.file);
  std::fflush(in.file);
  check(lseek(in.fd(), 0, SEEK_SET) == 0 ? 0 : -1, "lseek");

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "file actions");
  switch (how.in) {
    case in_mode::bytes:
      check(posix_spawn_file_actions_adddup2(&actions, in.fd(), STDIN_FILENO), "stdin");
      break;
    case in_mode::directory:
      check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/", O_RDONLY, 0), "stdin");
      break;
    case in_mode::closed:
      check(posix_spawn_file_actions_addclose(&actions, STDIN_FILENO), "stdin");
      break;
  }
  int pipe_fds[2] = {-1, -1};
  switch (how.out) {
    case out_mode::capture:
      check(posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO), "stdout");
      break;
    case out_mode::dev_full:
      check(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0),
            "stdout");
      break;
    case out_mode::closed:
      check(posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO), "stdout");
      break;
    case out_mode::pipe:
      check(pipe2(pipe_fds, O_CLOEXEC), "pipe");
      check(posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO), "stdout");
      break;
    case out_mode::broken_pipe:
      check(pipe2(pipe_fds, O_CLOEXEC), "pipe");
      close(pipe_fds[0]);  // the reader is gone before the child starts
      check(posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO), "stdout");
      break;
  }
  check(posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO), "stderr");

  posix_spawnattr_t attributes;
  check(posix_spawnattr_init(&attributes), "attributes");
  sigset_t defaults;
  sigemptyset(&defaults);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  if (how.sigpipe == sigpipe_mode::inherit_default) {
    sigaddset(&defaults, SIGPIPE);
  }
  check(posix_spawnattr_setsigdefault(&attributes, &defaults), "sigdefault");
  check(posix_spawnattr_setsigmask(&attributes, &empty_mask), "sigmask");
  check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
        "flags");

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    env_strings.emplace_back(*e);
  }
  env_strings.insert(env_strings.end(), how.environment.begin(), how.environment.end());
  std::vector<char*> envp;
  for (std::string& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::string program = how.program;
  std::vector<std::string> arguments = how.arguments;
  std::vector<char*> argv = {program.data()};
  for (std::string& a : arguments) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  // An ignored disposition is inherited across exec: set it around the spawn.
  struct sigaction previous {};
  if (how.sigpipe == sigpipe_mode::inherit_ignored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
  }
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (how.sigpipe == sigpipe_mode::inherit_ignored) {
    sigaction(SIGPIPE, &previous, nullptr);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipe_fds[1] >= 0) {
    close(pipe_fds[1]);
  }
  check(spawned, "posix_spawn");

  outcome result;
  if (how.out == out_mode::pipe) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
      if (n > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
      } else if (errno != EINTR) {
        throw std::runtime_error("reading the pipe failed");
      }
    }
    close(pipe_fds[0]);
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  if (how.out != out_mode::pipe) {
    result.out = out.contents();
  }
  result.err = err.contents();
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace testing_process
