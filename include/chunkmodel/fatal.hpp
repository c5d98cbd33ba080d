#pragma once

/// \file
/// The fatal path: how the model ends the process on an error it cannot answer for.

#include <string_view>

#include <chunkmodel/export.hpp>
#include <chunkmodel/source_location.hpp>

/// The one way the model ends the process on an error it cannot answer for: a broken
/// precondition or exhausted memory.
///
/// Thread safety: fail() and require() may be called from any thread, and fail() ends the whole
/// process, every thread with it. set_reporter() is not synchronised with them: call it before
/// any thread can fail, at the start of the program.
namespace chunkmodel::fatal {

/// Flushes the program's standard output before a fatal report. Answers 0, or the errno of the
/// failed flush.
using flush_function = int (*)() noexcept;

/// Who reports and what is flushed first. The default names "chunkmodel" and flushes C stdio.
struct reporter {
  /// The name that starts the report. It must outlive the process.
  std::string_view program = "chunkmodel";
  /// Flushes standard output before the report; nullptr flushes C stdio (fflush(stdout)).
  flush_function flush = nullptr;
};

/// Replaces the reporter of every later fail(). `r.program` must outlive the process.
CHUNKMODEL_EXPORT void set_reporter(reporter r) noexcept;

/// Ends the process with status 1. Flushes standard output through the reporter, writes
/// ```
/// PROGRAM: fatal error at FILE:LINE: MESSAGE
/// ```
/// to standard error, with the location `where` (by default, the caller's), and then, when the
/// flush failed, "Failed to flush stdout: <system text>". Lines already written to standard
/// output stay. Allocates nothing, so it also reports the errors found when memory is exhausted.
[[noreturn]] CHUNKMODEL_EXPORT void fail(
    std::string_view message, source_location where = source_location::current()) noexcept;

/// Writes "Failed to flush stdout: <system text for error_number>" and a newline to standard
/// error, and returns.
CHUNKMODEL_EXPORT void report_flush_failure(int error_number) noexcept;

/// A precondition that holds in every build type: when `condition` is false the process ends
/// through fail() with the message "Assertion failure" and the location of the caller; when it
/// is true, nothing happens.
inline void require(bool condition, source_location where = source_location::current()) noexcept {
  if (!condition) {
    fail("Assertion failure", where);
  }
}

/// The message of every allocation failure that ends the program.
inline constexpr std::string_view out_of_memory = "Memory allocation failed";

}  // namespace chunkmodel::fatal
