#include "console.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace console {
namespace {

// errno of the first failed write to standard output; 0 while none has failed. Global like
// standard output itself.
int first_failure = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

void start() {
  std::signal(SIGPIPE, SIG_IGN);
}

void write_line(std::string_view text) {
  if (first_failure != 0) {
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fputc('\n', stdout) == EOF) {
    first_failure = errno != 0 ? errno : EIO;
  }
}

int flush() {
  if (first_failure == 0 && std::fflush(stdout) != 0) {
    first_failure = errno != 0 ? errno : EIO;
  }
  return first_failure;
}

void report_flush_failure(int error_number) {
  std::fprintf(stderr, "Failed to flush stdout: %s\n", std::strerror(error_number));
}

int finish(int status) {
  const int error_number = flush();
  if (error_number == 0) {
    return status;
  }
  report_flush_failure(error_number);
  return EXIT_FAILURE;
}

}  // namespace console
