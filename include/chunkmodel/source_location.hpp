#pragma once

/// \file
/// The place in the source that a fatal report names: chunkmodel::source_location.

// The library's own type in every build, rather than std::source_location (which libstdc++
// offers to g++ but not to clang 14), so the functions that take one have the same mangled names
// whichever compiler and standard library build the model or its users.

/// The library's names beside the model's: the place in the source that a fatal report names,
/// and the fatal path (chunkmodel::fatal).
namespace chunkmodel {

/// Where an error was found: a file name and a line.
///
/// A plain value: any number of threads may use copies of it, or one object through its const
/// members, at once.
class source_location {
 public:
  /// The location of the call: used as a default argument, the location of the caller of the
  /// function that takes it. `file` and `line` are there to be left to their defaults
  /// (__builtin_FILE and __builtin_LINE, evaluated where current() is called, by g++ and clang
  /// alike).
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE()) noexcept {
    return source_location{file, line};
  }
  /// No location: the file name "" and the line 0.
  constexpr source_location() noexcept = default;

  /// The file name, as the compiler names the file: never null; it lives as long as the program.
  [[nodiscard]] constexpr const char* file_name() const noexcept { return file_; }
  /// The line, counted from 1; 0 for no location.
  [[nodiscard]] constexpr unsigned line() const noexcept { return line_; }

 private:
  constexpr source_location(const char* file, unsigned line) noexcept : file_(file), line_(line) {}
  const char* file_ = "";
  unsigned line_ = 0;
};

}  // namespace chunkmodel
