// A meshing pass as an engine runs it: every chunk looks up its four horizontal neighbours, to
// know which faces border another chunk. world::find answers each lookup from the world's own
// index, in constant time whatever the world's size, so the engine keeps no index of its own.
// Here an area of 64 by 64 chunks is loaded in the square spiral a player's world loads in.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

namespace {

constexpr std::int32_t side = 64;

// The cells of the square spiral out from {0, 0}, side by side of them, in the order they load.
template <class Visit>
void spiral(Visit visit) {
  worldutils::c_coords at{0, 0};
  std::int32_t visited = 0;
  const auto step = [&](worldutils::c_coords to) {
    if (to.x >= -side / 2 && to.x < side / 2 && to.z >= -side / 2 && to.z < side / 2) {
      visit(to);
      ++visited;
    }
  };
  step(at);
  for (std::int32_t leg = 1; visited < side * side; ++leg) {
    const std::int32_t sign = leg % 2 == 1 ? 1 : -1;
    for (std::int32_t i = 0; i < leg; ++i) {
      at.x += sign;
      step(at);
    }
    for (std::int32_t i = 0; i < leg; ++i) {
      at.z += sign;
      step(at);
    }
  }
}

}  // namespace

int main() {
  worldutils::world world(12930);
  spiral([&](worldutils::c_coords at) { world.add_chunk(at); });
  std::printf("chunks: %zu, the first at (%d, %d), the last at (%d, %d)\n",
              world.getChunks().size(), world.getChunks().front()->getCoords().x,
              world.getChunks().front()->getCoords().z, world.getChunks().back()->getCoords().x,
              world.getChunks().back()->getCoords().z);
  std::printf("add_chunk({3, 4}) again: %s\n", world.add_chunk({3, 4}) ? "added" : "refused");

  // The pass: each chunk's four neighbours across its faces, through find: 16,384 lookups.
  // A face with no neighbour is an edge of the loaded area, to be meshed as such.
  constexpr worldutils::c_coords faces[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const worldutils::world& loaded = world;
  int bordered = 0;
  int edges = 0;
  for (const worldutils::chunk* c : loaded.getChunks()) {
    const worldutils::c_coords at = c->getCoords();
    for (const worldutils::c_coords face : faces) {
      if (loaded.find({at.x + face.x, at.z + face.z}) != nullptr) {
        ++bordered;
      } else {
        ++edges;
      }
    }
  }
  std::printf("faces with a neighbour: %d, at the edge: %d\n", bordered, edges);

  // find answers the world's own chunk, or none.
  for (const worldutils::c_coords at :
       {worldutils::c_coords{5, 7}, worldutils::c_coords{-32, 31}, worldutils::c_coords{32, 0}}) {
    const worldutils::chunk* found = loaded.find(at);
    std::printf("find(%d, %d): %s\n", at.x, at.z,
                found == nullptr           ? "none"
                : found->getCoords() == at ? "the chunk there"
                                           : "another chunk");
  }

  // A block stored through a chunk that find answered is in the world's chunk.
  world.find({5, 7})->blockAt(0, 0, 0) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
  std::printf("block at (0, 0, 0) of chunk (5, 7): %s\n",
              std::as_const(*loaded.find({5, 7})).blockAt(0, 0, 0) != nullptr ? "stored" : "empty");
  return 0;
}
