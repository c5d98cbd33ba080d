// Fills a 2 x 2 square of chunks with terrain, stone with a layer of grass on top, on ground
// that rises towards +x and +z, and counts what each chunk holds.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

int main() {
  using blocks::BlockType;
  constexpr std::int32_t side = worldutils::chunk::side;

  worldutils::world world(12930);
  for (std::int32_t x = 0; x < 2; ++x) {
    for (std::int32_t z = 0; z < 2; ++z) {
      world.add_chunk({x, z});  // false only for a position already taken
    }
  }

  // The world is not const, so its chunks are answered writable: each a worldutils::chunk*.
  for (worldutils::chunk* chunk : world.getChunks()) {
    const worldutils::c_coords at = chunk->getCoords();
    int stone = 0;
    int grass = 0;
    for (std::int32_t x = 0; x < side; ++x) {
      for (std::int32_t z = 0; z < side; ++z) {
        // The ground's height at this column, in world coordinates: 4 to 10.
        const std::int32_t height = 4 + (at.x * side + x) / 8 + (at.z * side + z) / 8;
        for (std::int32_t y = 0; y <= height; ++y) {
          // A slot is a std::unique_ptr<blocks::block>: assigning one stores the block, which
          // the chunk then owns.
          chunk->blockAt(x, y, z) =
              std::make_unique<blocks::block>(y < height ? BlockType::STONE : BlockType::GRASS);
        }
        // Read the column back, empty slots above the ground included, through the const
        // chunk: it answers the block there, or nullptr, and makes nothing.
        for (std::int32_t y = 0; y < side; ++y) {
          if (const blocks::block* b = std::as_const(*chunk).blockAt(x, y, z); b != nullptr) {
            (b->getType() == BlockType::STONE ? stone : grass) += 1;
          }
        }
      }
    }
    std::printf("chunk {%d, %d}: %d stone, %d grass\n", at.x, at.z, stone, grass);
  }
  return 0;
}
