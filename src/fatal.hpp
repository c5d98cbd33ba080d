#pragma once

#include <string_view>

#include "source_location.hpp"

namespace fatal {

// Ends the process: flushes standard output (reporting a failure to do so), writes
//   chunk-test: fatal error at FILE:LINE: MESSAGE
// to standard error, with the location of the code that found the error, and exits with
// status 1. Lines already written to standard output stay; nothing more is written there.
[[noreturn]] void fail(std::string_view message,
                       diag::source_location where = diag::source_location::current());

// A precondition that holds in every build type: when `condition` is false the process ends
// through fail() with the message "Assertion failure" and the location of the caller.
inline void require(bool condition,
                    diag::source_location where = diag::source_location::current()) {
  if (!condition) {
    fail("Assertion failure", where);
  }
}

// The message of every allocation failure that ends the program.
inline constexpr std::string_view out_of_memory = "Memory allocation failed";

}  // namespace fatal
