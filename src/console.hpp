#pragma once

#include <string_view>

// Standard output of the program. The C library buffers it: a line at a time at a terminal,
// fully otherwise, so a whole run into a pipe or file reaches it in one or two writes.
namespace console {

// Sets up the process for writing: a write to a pipe whose reader has gone fails with EPIPE
// instead of raising SIGPIPE, whatever disposition the process inherited, so the failure is
// reported rather than ending the program silently.
void start();

// Writes `text` and a newline to standard output. After the first failed write nothing more is
// written; the failure is kept for flush().
void write_line(std::string_view text);

// Flushes standard output. Answers 0, or the errno of the first write or flush that failed.
[[nodiscard]] int flush();

// Writes "Failed to flush stdout: <strerror(error_number)>" and a newline to standard error.
void report_flush_failure(int error_number);

// Ends a normal run: flushes standard output and answers the exit status, which is `status`,
// or 1 when the output could not be written (after reporting it).
[[nodiscard]] int finish(int status);

}  // namespace console
