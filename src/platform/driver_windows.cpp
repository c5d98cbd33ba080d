#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/driver.hpp"

namespace chunkmodel::platform {

read_result read_some(int fd, std::span<std::uint8_t> buffer) noexcept {
  // In text mode _read would turn "\r\n" into "\n" and end the input at a Ctrl-Z.
  if (::_setmode(fd, _O_BINARY) == -1) {
    return {.error_number = errno};
  }
  // _read answers the count in an int.
  const unsigned int size = buffer.size() < INT_MAX ? static_cast<unsigned int>(buffer.size())
                                                    : static_cast<unsigned int>(INT_MAX);
  for (;;) {
    const int count = ::_read(fd, buffer.data(), size);
    if (count >= 0) {
      return {.count = static_cast<std::size_t>(count)};
    }
    if (errno != EINTR) {
      return {.error_number = errno};
    }
  }
}

void give_back(int fd, std::size_t count) noexcept {
  // Only a file on disk has an offset to share; on a pipe or a console a seek means nothing.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK) {
    (void)::_lseeki64(fd, -static_cast<std::int64_t>(count), SEEK_CUR);
  }
}

bool is_terminal(int fd) noexcept {
  return ::_isatty(fd) != 0;
}

void report_write_failures() noexcept {
  // Windows has neither SIGPIPE nor SIGXFSZ: a failed write is always reported as an error.
}

}  // namespace chunkmodel::platform
