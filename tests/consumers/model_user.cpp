#include "model_user.hpp"

#include <chunkmodel/block.hpp>
#include <chunkmodel/fatal.hpp>
#include <chunkmodel/version.hpp>
#include <chunkmodel/world.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

static_assert(CHUNKMODEL_VERSION_MAJOR == 1);
static_assert(CHUNKMODEL_VERSION == CHUNKMODEL_VERSION_MAJOR * 10000 +
                                        CHUNKMODEL_VERSION_MINOR * 100 + CHUNKMODEL_VERSION_PATCH);
// The string form starts with the major version (one digit).
static_assert(CHUNKMODEL_VERSION_STRING[0] == '0' + CHUNKMODEL_VERSION_MAJOR);
// This project's -fmacro-prefix-map, which would name this file tests/consumers/..., must not
// reach its consumers' code.
static_assert(!std::string_view(__FILE__).starts_with("tests/"));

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

void ask_past_the_chunk() {
  worldutils::world w(1);
  (void)w.add_chunk({0, 0});
  (void)w.getChunks()[0]->blockAt(worldutils::chunk::side, 0, 0);
  std::abort();  // not reached: blockAt ends the process
}

void fail_a_requirement() {
  std::printf("expected: %s:%d\n", __FILE__, __LINE__ + 1);
  chunkmodel::fatal::require(false);
  std::abort();  // not reached: require ends the process
}
