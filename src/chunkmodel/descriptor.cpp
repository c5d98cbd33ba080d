#include "chunkmodel/descriptor.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace chunkmodel::descriptor {

int wait_until_ready(int fd, short events) noexcept {
  pollfd p{.fd = fd, .events = events, .revents = 0};
  // Any outcome but an interrupted wait ends it: on POLLERR or POLLHUP the next read or write
  // tells what happened.
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int write_all(int fd, std::span<const char> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int error_number = wait_until_ready(fd, POLLOUT); error_number != 0) {
        return error_number;
      }
      continue;
    }
    return errno;
  }
  return 0;
}

}  // namespace chunkmodel::descriptor
