#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/output.hpp"

// What chunk-test needs of the operating system beyond the model's output: reading, giving back
// what was read, asking for a terminal, and the signals a write may raise. One implementation
// per system (driver_posix.cpp, driver_windows.cpp), chosen by the build; the model does not
// use these.
namespace chunkmodel::platform {

// The outcome of a read: `count` bytes, none at the end of the input, or a failure.
struct read_result {
  std::size_t count = 0;
  int error_number = 0;  // errno of the failed read or wait; 0 on success
};

// Reads what `fd` has now, at most `buffer.size()` bytes and at least one unless at the end:
// repeats a read interrupted by a signal and waits for a non-blocking descriptor to have some.
// The bytes are those of the file: on Windows the descriptor is read in binary mode.
[[nodiscard]] read_result read_some(int fd, std::span<std::uint8_t> buffer) noexcept;

// Moves the offset of `fd` back by `count` bytes, so that the next reader of the file reads them
// again. Where the descriptor cannot seek (a pipe, a socket, a terminal) it does nothing: there
// is no offset to share.
void give_back(int fd, std::size_t count) noexcept;

// Whether `fd` is a terminal (on Windows: a character device, a console among them).
[[nodiscard]] bool is_terminal(int fd) noexcept;

// Makes a write to a pipe whose reader has gone fail with EPIPE, and one past the file-size
// limit with EFBIG, whatever dispositions the process inherited, instead of raising a signal
// that would end it silently. Windows raises no such signal, so there it does nothing.
void report_write_failures() noexcept;

}  // namespace chunkmodel::platform
