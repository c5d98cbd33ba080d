// Keeps one world per region of 32 x 32 chunks, in a map from the region's position to its world,
// loads the regions around a player who walks across them, and unloads a region by dropping its
// world: a world never removes a chunk, but a world that ends frees all of them, and their blocks.
#include <compare>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

namespace {

constexpr std::int32_t region_side = 32;  // chunks along x and along z
constexpr std::int32_t view = 8;          // chunks the player sees in each direction

// A region's position: the chunk position divided by region_side, rounded down. Ordered, for the
// map.
struct region_coords {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend constexpr auto operator<=>(const region_coords&, const region_coords&) = default;
};

constexpr std::int32_t region_of(std::int32_t chunk) {
  return chunk / region_side - (chunk % region_side < 0 ? 1 : 0);
}

using region_map = std::map<region_coords, std::unique_ptr<worldutils::world>>;

// A region's world: each of its chunks with a ground layer of stone at y = 0.
std::unique_ptr<worldutils::world> load(region_coords r) {
  auto w = std::make_unique<worldutils::world>(12930);
  for (std::int32_t cx = r.x * region_side; cx < (r.x + 1) * region_side; ++cx) {
    for (std::int32_t cz = r.z * region_side; cz < (r.z + 1) * region_side; ++cz) {
      w->add_chunk({cx, cz});
      worldutils::chunk& c = *w->find({cx, cz});
      for (std::int32_t x = 0; x < worldutils::chunk::side; ++x) {
        for (std::int32_t z = 0; z < worldutils::chunk::side; ++z) {
          c.blockAt(x, 0, z) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
        }
      }
    }
  }
  return w;
}

// Loads every region within `view` chunks of the player at chunk (px, pz), and drops every other.
void follow(region_map& regions, std::int32_t px, std::int32_t pz) {
  const region_coords low{region_of(px - view), region_of(pz - view)};
  const region_coords high{region_of(px + view), region_of(pz + view)};
  std::printf("player at chunk {%d, %d}:", px, pz);
  for (auto it = regions.begin(); it != regions.end();) {
    const region_coords r = it->first;
    if (r.x < low.x || r.x > high.x || r.z < low.z || r.z > high.z) {
      std::printf(" drop {%d, %d}", r.x, r.z);
      it = regions.erase(it);  // the world ends, and with it its chunks and their blocks
    } else {
      ++it;
    }
  }
  for (std::int32_t x = low.x; x <= high.x; ++x) {
    for (std::int32_t z = low.z; z <= high.z; ++z) {
      if (regions.find({x, z}) == regions.end()) {
        std::printf(" load {%d, %d}", x, z);
        regions.emplace(region_coords{x, z}, load({x, z}));
      }
    }
  }
  std::printf("; %zu regions\n", regions.size());
}

}  // namespace

int main() {
  region_map regions;
  // Along a row of chunks near a border between two rows of regions, then back along another.
  for (std::int32_t px = -12; px <= 76; px += 22) {
    follow(regions, px, 28);
  }
  for (std::int32_t px = 76; px >= -12; px -= 44) {
    follow(regions, px, 4);
  }

  // The block under the player, at world position (x, 0, z) in blocks, read from the region that
  // holds it: worldutils::block_at answers nullptr where no chunk is, or y is outside the chunk.
  const std::int32_t x = -12 * worldutils::chunk::side + 5;
  const std::int32_t z = 4 * worldutils::chunk::side + 9;
  const worldutils::c_coords c = worldutils::place_of(x, 0, z).chunk_coords;
  const auto here = regions.find({region_of(c.x), region_of(c.z)});
  if (here != regions.end()) {
    const worldutils::world& w = *here->second;
    const blocks::block* ground = worldutils::block_at(w, x, 0, z);
    const blocks::block* air = worldutils::block_at(w, x, 1, z);
    const blocks::block* below = worldutils::block_at(w, x, -1, z);
    std::printf(
        "at {%d, 0, %d}: %s; above: %s; below the world: %s\n", x, z,
        ground != nullptr && ground->getType() == blocks::BlockType::STONE ? "stone" : "nothing",
        air != nullptr ? "a block" : "nothing", below != nullptr ? "a block" : "nothing");
  }
  regions.clear();  // every region unloaded
  std::printf("%zu regions\n", regions.size());
  return 0;
}
