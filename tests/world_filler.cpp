// Adds chunks to a world until memory runs out, `blocks` filling every slot of each with a block
// (the pool's memory, which runs out first) and `chunks` leaving them empty (the chunks' own, from
// the C library's malloc); the model then ends the program with "Memory allocation failed" and
// status 1. Writes a line on standard output for every 1,024 chunks it has added ("filled N
// chunks"), so that the last line tells how many a world held. Stops by itself, with status 0,
// after LIMIT chunks (2^20 by default), so that with memory to spare it ends too.
//   world-filler blocks|chunks [LIMIT]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

int main(int argc, char** argv) {
  const bool fill = argc > 1 && std::strcmp(argv[1], "blocks") == 0;
  const long limit = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1L << 20;
  constexpr std::int32_t side = worldutils::chunk::side;
  worldutils::world world(7);
  for (long n = 0; n < limit; ++n) {
    worldutils::chunk* c = nullptr;
    const auto at = static_cast<std::int32_t>(n);
    (void)world.add_chunk({at, 0});
    c = world.find({at, 0});
    for (std::int32_t x = 0; fill && x < side; ++x) {
      for (std::int32_t y = 0; y < side; ++y) {
        for (std::int32_t z = 0; z < side; ++z) {
          c->blockAt(x, y, z) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
        }
      }
    }
    if ((n + 1) % 1024 == 0) {
      std::printf("filled %ld chunks\n", n + 1);
      (void)std::fflush(stdout);
    }
  }
  std::printf("filled %ld chunks, the limit\n", limit);
  return 0;
}
