#pragma once

#include <string_view>

// Standard output of the program, through its own buffer and write loop: a line at a time at a
// terminal; otherwise the whole output when the program ends or waits for input, or when the
// buffer is full. Whatever the descriptor is, a write is finished: partial writes are
// completed, interrupted ones repeated, and a non-blocking descriptor is waited for.
namespace console {

// Sets up the process for writing, whatever dispositions it inherited: a write to a pipe whose
// reader has gone fails with EPIPE, and one past the file-size limit with EFBIG, instead of
// raising a signal that ends the program silently. Makes fatal errors flush this output and
// report as "chunk-test".
void start() noexcept;

// Writes `text` and a newline to standard output. After the first failed write nothing more is
// written; the failure is kept for flush().
void write_line(std::string_view text) noexcept;

// Writes out what is buffered. Answers 0, or the errno of the first write that failed.
[[nodiscard]] int flush() noexcept;

// Called before the program waits for input on `input_fd`: when that is a terminal, everything
// written so far is sent on, so that the person typing sees it, wherever the output goes.
void before_input(int input_fd) noexcept;

// Ends a normal run: flushes standard output and answers the exit status, which is `status`,
// or 1 when the output could not be written (after reporting it).
[[nodiscard]] int finish(int status) noexcept;

}  // namespace console
