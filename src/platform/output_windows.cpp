#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/output.hpp"

namespace chunkmodel::platform {

int wait_until_ready(int /*fd*/, readiness /*what*/) noexcept {
  // The C runtime's descriptors have no non-blocking mode: _read and _write wait themselves.
  return 0;
}

int write_all(int fd, std::span<const char> bytes) noexcept {
  // In text mode _write would turn each "\n" into "\r\n".
  if (::_setmode(fd, _O_BINARY) == -1) {
    return errno;
  }
  while (!bytes.empty()) {
    // _write answers the count in an int, so it takes at most INT_MAX bytes at a time.
    const unsigned int part = bytes.size() < INT_MAX ? static_cast<unsigned int>(bytes.size())
                                                     : static_cast<unsigned int>(INT_MAX);
    _doserrno = 0;  // the system's error of this write only
    const int written = ::_write(fd, bytes.data(), part);
    if (written >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    // The C runtime calls a write to a pipe whose reader has gone an invalid argument; it is
    // what POSIX calls a broken pipe. Windows answers ERROR_NO_DATA, wine
    // ERROR_PIPE_NOT_CONNECTED.
    if (_doserrno == ERROR_BROKEN_PIPE || _doserrno == ERROR_NO_DATA ||
        _doserrno == ERROR_PIPE_NOT_CONNECTED) {
      return EPIPE;
    }
    return errno;
  }
  return 0;
}

std::string_view error_text(int error_number, std::span<char, error_text_size> storage) noexcept {
  storage[0] = '\0';
  // strerror_s writes "Unknown error" for a number it does not know.
  (void)::strerror_s(storage.data(), storage.size(), error_number);
  storage.back() = '\0';
  return storage.data();
}

}  // namespace chunkmodel::platform
