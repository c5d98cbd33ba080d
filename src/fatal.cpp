/*
 * Ends the process in a fixed order: buffered output, the fatal report, then the flush failure if
 * there was one.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "console.hpp"

namespace fatal {

void fail(std::string_view message, diag::source_location where) {
  const int flush_error = console::flush();
  std::fprintf(stderr, "chunk-test: fatal error at %s:%u: %.*s\n", where.file_name(), where.line(),
               static_cast<int>(message.size()), message.data());
  if (flush_error != 0) {
    console::report_flush_failure(flush_error);
  }
  // _Exit runs no destructors or atexit handlers.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace fatal
