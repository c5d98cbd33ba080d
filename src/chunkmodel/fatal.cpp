#include "chunkmodel/fatal.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/output.hpp"
#include "text/text_buffer.hpp"

#ifdef CHUNKMODEL_COVERAGE
extern "C" void __gcov_dump();  // NOLINT(bugprone-reserved-identifier)
#endif

namespace chunkmodel::fatal {
namespace {

// Set once by the program before anything can fail; global like the standard streams it
// serves.
reporter current;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int flush_stdio() noexcept {
  return std::fflush(stdout) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

template <std::size_t N>
void write_report(const text_buffer<N>& text) noexcept {
  // Nothing is left to tell a failure to standard error to.
  (void)platform::write_all(platform::standard_error, text.view());
}

}  // namespace

void set_reporter(reporter r) noexcept {
  current = r;
}

void report_flush_failure(int error_number) noexcept {
  std::array<char, platform::error_text_size> system_text{};
  text_buffer<256> text;
  text << "Failed to flush stdout: " << platform::error_text(error_number, system_text) << '\n';
  write_report(text);
}

void fail(std::string_view message, source_location where) noexcept {
  const int flush_error = current.flush != nullptr ? current.flush() : flush_stdio();
  text_buffer<1024> text;
  text << current.program << ": fatal error at " << where.file_name() << ':';
  text.decimal(where.line()) << ": " << message << '\n';
  write_report(text);
  if (flush_error != 0) {
    report_flush_failure(flush_error);
  }
#ifdef CHUNKMODEL_COVERAGE
  // _Exit skips the exit handlers that write coverage data.
  __gcov_dump();
#endif
  std::_Exit(EXIT_FAILURE);
}

}  // namespace chunkmodel::fatal
