#include "chunk_run.hpp"

#include "chunkmodel/fatal.hpp"

namespace chunk_run {

std::unique_ptr<worldutils::world> make_world() noexcept {
  // Through world's own operator new: nullptr when memory is exhausted, nothing thrown.
  std::unique_ptr<worldutils::world> made = std::make_unique<worldutils::world>(seed);
  if (made == nullptr) {
    chunkmodel::fatal::fail(chunkmodel::fatal::out_of_memory);
  }
  return made;
}

void generate_square(worldutils::world& world, line_writer write_line) noexcept {
  for (std::int32_t x = 0; x < square_side; ++x) {
    for (std::int32_t y = 0; y < square_side; ++y) {
      write_line(generating);
      world.add_chunk({.x = x, .z = y});
    }
  }
  write_line(report);
}

}  // namespace chunk_run
