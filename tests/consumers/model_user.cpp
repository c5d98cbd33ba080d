#include "model_user.hpp"

#include <chunkmodel/block.hpp>
#include <chunkmodel/version.hpp>
#include <chunkmodel/world.hpp>

#include <memory>

static_assert(CHUNKMODEL_VERSION_MAJOR == 1);
// This project's -fmacro-prefix-map must not reach its consumers' code.
static_assert(__FILE__[0] == '/');

int count_stone_in_new_world() {
  worldutils::world w(42);
  if (!w.add_chunk({3, -4}) || w.add_chunk({3, -4}) || w.getSeed() != 42) {
    return -1;
  }
  worldutils::chunk& c = *w.getChunks()[0];
  c.blockAt(1, 2, 3) = std::make_unique<blocks::block>(blocks::BlockType::STONE);
  c.blockAt(1, 2, 3)->setActive(false);
  if (c.blockAt(1, 2, 3)->isActive() || c.getCoords().z != -4) {
    return -1;
  }
  int stone = 0;
  for (int x = 0; x < worldutils::chunk::side; ++x) {
    for (int y = 0; y < worldutils::chunk::side; ++y) {
      for (int z = 0; z < worldutils::chunk::side; ++z) {
        const auto& slot = c.blockAt(x, y, z);
        stone += slot != nullptr && slot->getType() == blocks::BlockType::STONE ? 1 : 0;
      }
    }
  }
  // The consumer's own warnings only: this project's -Wconversion would reject this under
  // -Werror.
  long wide = stone;
  int narrow = wide;
  return narrow;
}
