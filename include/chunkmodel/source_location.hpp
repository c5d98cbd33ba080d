#pragma once

// Where an error was found: a file name and a line. The library's own type in every build,
// rather than std::source_location (which libstdc++ offers to g++ but not to clang 14), so the
// functions that take one have the same mangled names whichever compiler and standard library
// build the model or its users.

namespace chunkmodel {

class source_location {
 public:
  // The location of the call: __builtin_FILE and __builtin_LINE, as default arguments, are
  // evaluated where current() is called (g++ and clang alike), and so are current()'s own uses
  // as a default argument.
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

}  // namespace chunkmodel
