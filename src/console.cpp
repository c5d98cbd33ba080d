#include "console.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "chunkmodel/fatal.hpp"
#include "platform/driver.hpp"

namespace console {
namespace {

// Holds a whole run (about 2.9 KB), so a run into a pipe or file is one write.
constexpr std::size_t buffer_size = 4096;

// Standard output's state, global like the descriptor itself.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::array<char, buffer_size> buffer{};
std::size_t buffered = 0;
bool line_at_a_time = false;
int first_failure = 0;  // errno of the first failed write; 0 while none has failed
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

void send(std::span<const char> bytes) noexcept {
  if (first_failure == 0) {
    first_failure = chunkmodel::platform::write_all(chunkmodel::platform::standard_output, bytes);
  }
}

void append(std::string_view text) noexcept {
  while (!text.empty() && first_failure == 0) {
    if (buffered == buffer.size()) {
      send({buffer.data(), buffered});
      buffered = 0;
    }
    const std::size_t part = std::min(text.size(), buffer.size() - buffered);
    text.copy(buffer.data() + buffered, part);
    buffered += part;
    text.remove_prefix(part);
  }
}

}  // namespace

void start() noexcept {
  chunkmodel::platform::report_write_failures();
  line_at_a_time = chunkmodel::platform::is_terminal(chunkmodel::platform::standard_output);
  chunkmodel::fatal::set_reporter({.program = "chunk-test", .flush = &flush});
}

void write_line(std::string_view text) noexcept {
  append(text);
  append("\n");
  if (line_at_a_time) {
    (void)flush();
  }
}

int flush() noexcept {
  if (buffered != 0) {
    send({buffer.data(), buffered});
    buffered = 0;
  }
  return first_failure;
}

void before_input(int input_fd) noexcept {
  if (buffered != 0 && chunkmodel::platform::is_terminal(input_fd)) {
    (void)flush();
  }
}

int finish(int status) noexcept {
  const int error_number = flush();
  if (error_number == 0) {
    return status;
  }
  chunkmodel::fatal::report_flush_failure(error_number);
  return EXIT_FAILURE;
}

}  // namespace console
