// An engine that looks chunks up by position many times a frame keeps its own index beside the
// world: a hash map from position to chunk, filled as it adds chunks. The world still owns the
// chunks and refuses duplicates; the index answers each lookup in constant time, where find
// walks every chunk. Here an area of 64 by 64 chunks is loaded, and every chunk looks up its
// four horizontal neighbours through the index.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

namespace {

// Both members of a position in one 64-bit key, mixed so that neighbouring positions spread
// over the table.
struct position_hash {
  std::size_t operator()(worldutils::c_coords c) const noexcept {
    const std::uint64_t key =
        std::uint64_t{static_cast<std::uint32_t>(c.x)} << 32U | static_cast<std::uint32_t>(c.z);
    return std::hash<std::uint64_t>{}(key * 0x9E3779B97F4A7C15U);
  }
};

// The world and the engine's index of it, kept in step: a chunk enters the index when the world
// adds it, and the world never removes one.
class indexed_world {
 public:
  explicit indexed_world(std::int32_t seed) : world_(seed) {}

  // Adds a chunk at `at` as world::add_chunk does, and indexes it.
  bool add(worldutils::c_coords at) {
    if (!world_.add_chunk(at)) {
      return false;
    }
    index_.emplace(at, world_.getChunks().back());
    return true;
  }

  // The chunk at `at`, or nullptr: what world::find answers, without the walk.
  [[nodiscard]] worldutils::chunk* at(worldutils::c_coords at) const {
    const auto found = index_.find(at);
    return found == index_.end() ? nullptr : found->second;
  }

  [[nodiscard]] const worldutils::world& world() const { return world_; }
  [[nodiscard]] std::size_t indexed() const { return index_.size(); }

 private:
  worldutils::world world_;
  std::unordered_map<worldutils::c_coords, worldutils::chunk*, position_hash> index_;
};

constexpr std::int32_t side = 64;

}  // namespace

int main() {
  indexed_world engine(12930);
  for (std::int32_t x = 0; x < side; ++x) {
    for (std::int32_t z = 0; z < side; ++z) {
      engine.add({x, z});
    }
  }
  std::printf("chunks: %zu, indexed: %zu\n", engine.world().getChunks().size(), engine.indexed());
  std::printf("add({3, 4}) again: %s\n", engine.add({3, 4}) ? "added" : "refused");

  // Each chunk's four neighbours across its faces, through the index: 16,384 lookups.
  constexpr worldutils::c_coords faces[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  int neighbours = 0;
  int lookups = 0;
  for (const auto& c : engine.world().getChunks()) {
    const worldutils::c_coords at = c->getCoords();
    for (const worldutils::c_coords face : faces) {
      neighbours += engine.at({at.x + face.x, at.z + face.z}) != nullptr ? 1 : 0;
      ++lookups;
    }
  }
  std::printf("faces with a neighbour: %d of %d\n", neighbours, lookups);

  // The index answers what find answers, a chunk or none.
  for (const worldutils::c_coords at :
       {worldutils::c_coords{5, 7}, worldutils::c_coords{63, 63}, worldutils::c_coords{64, 0}}) {
    const worldutils::chunk* indexed = engine.at(at);
    std::printf("(%d, %d): %s, the same as find: %s\n", at.x, at.z,
                indexed == nullptr ? "none" : "a chunk",
                indexed == engine.world().find(at) ? "yes" : "no");
  }

  // A block stored through a chunk found by the index is in the world's chunk.
  engine.at({5, 7})->blockAt(0, 0, 0) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
  std::printf(
      "block at (0, 0, 0) of chunk (5, 7): %s\n",
      std::as_const(*engine.world().find({5, 7})).blockAt(0, 0, 0) != nullptr ? "stored" : "empty");
  return 0;
}
