// A position holds at most one chunk: a second add_chunk there answers false and changes
// nothing, and find answers the chunk there. Then a block is stored, switched off and read
// back, and the slots next to it are read on each axis.
#include <cstdint>
#include <cstdio>
#include <memory>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

namespace {

const char* name(blocks::BlockType type) {
  switch (type) {
    case blocks::BlockType::GRASS:
      return "GRASS";
    case blocks::BlockType::STONE:
      return "STONE";
    case blocks::BlockType::PATH:
      return "PATH";
  }
  return "unknown";
}

// What the slot at (x, y, z) of `chunk` holds, read through the const chunk: the block there,
// or nullptr, as it is at the moment of the call.
void show(const worldutils::chunk& chunk, std::int32_t x, std::int32_t y, std::int32_t z) {
  const blocks::block* b = chunk.blockAt(x, y, z);
  if (b == nullptr) {
    std::printf("(%d, %d, %d): empty\n", x, y, z);
  } else {
    std::printf("(%d, %d, %d): %s, %s\n", x, y, z, name(b->getType()),
                b->isActive() ? "active" : "inactive");
  }
}

}  // namespace

int main() {
  worldutils::world world(7);
  const bool first = world.add_chunk({3, 4});
  const bool second = world.add_chunk({3, 4});
  std::printf("add_chunk({3, 4}): %s, then %s\n", first ? "true" : "false",
              second ? "true" : "false");
  std::printf("chunks: %d, seed %d\n", static_cast<int>(world.getChunks().size()), world.getSeed());

  // The chunk just added, found by its position; a position with no chunk answers nullptr.
  worldutils::chunk& chunk = *world.find({3, 4});
  std::printf("find({4, 3}): %s\n", world.find({4, 3}) == nullptr ? "none" : "a chunk");
  chunk.blockAt(1, 0, 0) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
  show(chunk, 1, 0, 0);
  chunk.blockAt(1, 0, 0)->setActive(false);
  show(chunk, 1, 0, 0);
  // x, y and z address different axes: these are other slots.
  show(chunk, 0, 1, 0);
  show(chunk, 0, 0, 1);
  // Assigning nullptr empties a slot and frees its block.
  chunk.blockAt(1, 0, 0) = nullptr;
  show(chunk, 1, 0, 0);
  return 0;
}
