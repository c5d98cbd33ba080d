#pragma once

#include <span>
#include <string_view>

// What the model needs of the operating system: whole writes to a descriptor, and the system's
// text for an error number. One implementation per system (output_posix.cpp,
// output_windows.cpp), chosen by the build; nothing else in the project calls the system for
// these.
namespace chunkmodel::platform {

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// What a wait is for.
enum class readiness { readable, writable };

// Waits until `fd` can be read or written without blocking, repeating the wait after a signal.
// Answers 0, or the errno of the failed wait. Where descriptors always block (Windows), a read or
// write waits by itself and this answers 0 at once.
[[nodiscard]] int wait_until_ready(int fd, readiness what) noexcept;

// Writes every byte of `bytes` to `fd`, unchanged: finishes partial writes, repeats a write
// interrupted by a signal, and waits for a non-blocking descriptor to take more. On Windows the
// descriptor is put in binary mode first, so a line ends in "\n" there too. Answers 0, or the
// errno of the write that failed; the bytes before it have been written.
[[nodiscard]] int write_all(int fd, std::span<const char> bytes) noexcept;

// Enough for the system's text of any error number.
inline constexpr std::size_t error_text_size = 128;

// The system's text for `error_number` ("No space left on device"), built in `storage` where
// the system needs room for it; valid while `storage` is. Never allocates.
[[nodiscard]] std::string_view error_text(int error_number,
                                          std::span<char, error_text_size> storage) noexcept;

}  // namespace chunkmodel::platform
