#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/output.hpp"
#include "text/text_buffer.hpp"

namespace chunkmodel::platform {
namespace {

// strerror_r comes in two forms, and which one <cstring> declares depends on the C library and
// the feature macros in force. Overload resolution on its result picks the right reading.

// GNU: answers the text, which may or may not be in `storage`.
[[maybe_unused]] std::string_view strerror_r_text(const char* text,
                                                  std::span<char, error_text_size> /*storage*/,
                                                  int /*error_number*/) {
  return text;
}

// XSI (musl, the BSDs, macOS, glibc without _GNU_SOURCE): answers 0 with the text in
// `storage`, or an error number. A C library that still wrote a text for an unknown number keeps
// it; otherwise the text names the number.
[[maybe_unused]] std::string_view strerror_r_text(int result,
                                                  std::span<char, error_text_size> storage,
                                                  int error_number) {
  if (result == 0 || storage[0] != '\0') {
    storage.back() = '\0';
    return storage.data();
  }
  text_buffer<error_text_size> text;
  text << "Unknown error ";
  text.signed_decimal(error_number);
  const std::string_view made = text.view();
  made.copy(storage.data(), made.size());
  return {storage.data(), made.size()};
}

}  // namespace

int wait_until_ready(int fd, readiness what) noexcept {
  pollfd p{.fd = fd,
           .events = static_cast<short>(what == readiness::readable ? POLLIN : POLLOUT),
           .revents = 0};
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
      if (const int error_number = wait_until_ready(fd, readiness::writable); error_number != 0) {
        return error_number;
      }
      continue;
    }
    return errno;
  }
  return 0;
}

std::string_view error_text(int error_number, std::span<char, error_text_size> storage) noexcept {
  storage[0] = '\0';
  return strerror_r_text(::strerror_r(error_number, storage.data(), storage.size()), storage,
                         error_number);
}

}  // namespace chunkmodel::platform
