// Plants one fault in blocks, chosen by its argument, for a leak checker to report:
//   clean            makes blocks and frees them, some on another thread: nothing to report
//   leak             loses a block
//   use-after-free   reads a block after freeing it
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

namespace {

// Out of line, so that no copy of the pointer stays in main's frame.
[[gnu::noinline]] void lose_a_block() {
  auto* lost = new blocks::block(blocks::BlockType::STONE);
  std::printf("made a block of kind %d\n", static_cast<int>(lost->getType()));
}

[[gnu::noinline]] blocks::block* make_a_block() {
  return new blocks::block(blocks::BlockType::STONE);
}

}  // namespace

int main(int argc, char** argv) {
  const char* fault = argc > 1 ? argv[1] : "clean";
  if (std::strcmp(fault, "clean") == 0) {
    worldutils::world w(1);
    (void)w.add_chunk({0, 0});
    worldutils::chunk& c = *w.getChunks()[0];
    for (std::int32_t z = 0; z < worldutils::chunk::side; ++z) {
      c.blockAt(0, 0, z) = std::make_unique<blocks::block>(blocks::BlockType::PATH);
    }
    std::thread([&] {
      for (std::int32_t z = 0; z < worldutils::chunk::side; z += 2) {
        c.blockAt(0, 0, z) = nullptr;
      }
    }).join();
    std::printf("clean\n");
  } else if (std::strcmp(fault, "leak") == 0) {
    lose_a_block();
  } else if (std::strcmp(fault, "use-after-free") == 0) {
    blocks::block* freed = make_a_block();
    delete freed;
    std::printf("kind %d\n",
                static_cast<int>(freed->getType()));  // NOLINT(clang-analyzer-cplusplus.NewDelete)
  } else {
    return 2;
  }
  return 0;
}
