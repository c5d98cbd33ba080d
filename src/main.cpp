#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "choice_reader.hpp"
#include "console.hpp"
#include "fatal.hpp"
#include "world.hpp"

namespace {

constexpr std::int32_t test_seed = 12930;
constexpr std::int32_t test_square_side = 10;  // chunks along x and along z
constexpr std::int32_t quit_choice = 1;

constexpr std::string_view banner = "[OSTREVAN CHUNK TEST 2]";
constexpr std::string_view quit_entry = "1) Quit";
constexpr std::string_view run_entry = "2) Run test";
constexpr std::string_view quitting = "Quitting.";
constexpr std::string_view running = "[TEST RUNNING]";
constexpr std::string_view generating = "[CONSOLE] generating chunk";
// The harness closes every completed run with this line, blank at the end included.
constexpr std::string_view report =
    "[CONSOLE] [ERROR] Chunk building failed. Please report the following: "
    "\"C FAILURE AT 44:33\" ";
static_assert(report.size() == 91);

std::unique_ptr<worldutils::world> make_world() {
  try {
    return std::make_unique<worldutils::world>(test_seed);
  } catch (const std::bad_alloc&) {
    fatal::fail(fatal::out_of_memory);
  }
}

int run() {
  console::write_line(banner);
  console::write_line(quit_entry);
  console::write_line(run_entry);

  choice::fd_source in(STDIN_FILENO);
  const choice::result input = choice::read(in);
  if (input.failure) {
    fatal::fail(choice::message(*input.failure), input.failure->where);
  }
  if (input.value == quit_choice) {
    console::write_line(quitting);
    return console::finish(EXIT_SUCCESS);
  }

  console::write_line(running);
  const auto world = make_world();
  for (std::int32_t x = 0; x < test_square_side; ++x) {
    for (std::int32_t y = 0; y < test_square_side; ++y) {
      console::write_line(generating);
      world->add_chunk({.x = x, .z = y});
    }
  }
  console::write_line(report);
  // The world lives until the process ends: exiting with it still in scope spares tearing
  // down 100 chunks of 4096 empty slots that nothing would look at again.
  std::exit(console::finish(EXIT_SUCCESS));
}

}  // namespace

int main() {
  console::start();
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // Anything that allocates outside the world, such as an error message.
    fatal::fail(fatal::out_of_memory);
  }
}
