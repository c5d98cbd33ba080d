#pragma once

// std::source_location where the standard library provides it. libstdc++ offers it only to
// compilers that have __builtin_source_location (g++, not clang 14), so elsewhere a stand-in
// with the same two members is built from __builtin_FILE and __builtin_LINE, which both
// compilers evaluate at the call site when used as default arguments.

#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace chunkmodel {

#ifdef __cpp_lib_source_location
using source_location = std::source_location;
#else
class source_location {
 public:
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE()) noexcept {
    return source_location{file, line};
  }
  constexpr source_location() noexcept = default;

  [[nodiscard]] constexpr const char* file_name() const noexcept { return file_; }
  [[nodiscard]] constexpr unsigned line() const noexcept { return line_; }

 private:
  constexpr source_location(const char* file, unsigned line) noexcept : file_(file), line_(line) {}
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

}  // namespace chunkmodel
