#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "choice_reader.hpp"
#include "chunk_run.hpp"
#include "chunkmodel/fatal.hpp"
#include "console.hpp"
#include "platform/output.hpp"

namespace {

constexpr std::int32_t quit_choice = 1;

constexpr std::string_view banner = "[OSTREVAN CHUNK TEST 2]";
constexpr std::string_view quit_entry = "1) Quit";
constexpr std::string_view run_entry = "2) Run test";
constexpr std::string_view quitting = "Quitting.";
constexpr std::string_view running = "[TEST RUNNING]";

}  // namespace

int main() {
  console::start();
  console::write_line(banner);
  console::write_line(quit_entry);
  console::write_line(run_entry);

  console::before_input(chunkmodel::platform::standard_input);
  choice_reader::fd_source in(chunkmodel::platform::standard_input);
  const choice_reader::result input = choice_reader::read(in);
  // Nothing reads standard input again; a later reader of a shared file starts where the
  // choice ends.
  in.leave_unread(input.consumed);
  if (input.failure) {
    chunkmodel::fatal::fail(choice_reader::message(*input.failure).view(), input.failure->where);
  }
  if (input.value == quit_choice) {
    console::write_line(quitting);
    return console::finish(EXIT_SUCCESS);
  }

  console::write_line(running);
  const auto world = chunk_run::make_world();
  chunk_run::generate_square(*world, &console::write_line);
  // The world lives until the process ends: exiting with it still in scope spares tearing
  // down 100 chunks of 4096 empty slots that nothing would look at again.
  std::exit(console::finish(EXIT_SUCCESS));
}
