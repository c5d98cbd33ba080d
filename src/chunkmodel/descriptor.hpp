#pragma once

#include <span>

// Whole writes to a file descriptor, whatever kind of file it is and however it is opened.
namespace chunkmodel::descriptor {

// Waits until `fd` is ready for the poll(2) `events` (POLLIN, POLLOUT), repeating the wait
// after a signal. Answers 0, or the errno of a failed poll.
[[nodiscard]] int wait_until_ready(int fd, short events) noexcept;

// Writes every byte of `bytes` to `fd`: finishes partial writes, repeats a write interrupted by
// a signal, and waits for a non-blocking descriptor to take more. Answers 0, or the errno of the
// write that failed; the bytes before it have been written.
[[nodiscard]] int write_all(int fd, std::span<const char> bytes) noexcept;

}  // namespace chunkmodel::descriptor
