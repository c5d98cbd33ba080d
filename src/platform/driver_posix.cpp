#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/driver.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// emscripten's isatty answers 1 for each standard stream, whatever it is: its ioctl takes them
// all for terminals. Node knows, and (linked with NODERAWFS) the program's standard streams are
// node's own descriptors 0, 1 and 2.
// NOLINTNEXTLINE: JavaScript
EM_JS(int, node_isatty, (int fd), { return require("tty").isatty(fd) ? 1 : 0; });
#endif

namespace chunkmodel::platform {
namespace {

// The disposition is process-wide, and an ignored signal stays ignored across exec.
void ignore(int signal_number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

read_result read_some(int fd, std::span<std::uint8_t> buffer) noexcept {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) {
      return {.count = static_cast<std::size_t>(count)};
    }
    // Copied at once, since a later call may overwrite errno.
    const int error_number = errno;
    if (error_number == EINTR) {
      continue;
    }
    if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
      if (const int wait_error = wait_until_ready(fd, readiness::readable); wait_error != 0) {
        return {.error_number = wait_error};
      }
      // Readiness is only a hint, so the read is tried again and may wait again.
      continue;
    }
    return {.error_number = error_number};
  }
}

void give_back(int fd, std::size_t count) noexcept {
  // Fails with ESPIPE where the descriptor cannot seek, which is no error.
  (void)::lseek(fd, -static_cast<off_t>(count), SEEK_CUR);
}

bool is_terminal(int fd) noexcept {
#ifdef __EMSCRIPTEN__
  return node_isatty(fd) == 1;
#else
  return ::isatty(fd) == 1;
#endif
}

void report_write_failures() noexcept {
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
}

}  // namespace chunkmodel::platform
