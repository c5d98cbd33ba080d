// Makes blocks and never frees them, until memory runs out: `block-maker` with operator new,
// which ends the program with the library's report; `block-maker nothrow` with
// new (std::nothrow), which answers nullptr, counted and printed. Stops by itself after 2^28
// blocks (4 GiB of cells), so that without a limit it ends too.
#include <cstdio>
#include <cstring>
#include <new>

#include <chunkmodel/block.hpp>

int main(int argc, char** argv) {
  const bool nothrow = argc > 1 && std::strcmp(argv[1], "nothrow") == 0;
  constexpr unsigned long most = 1UL << 28U;
  unsigned long made = 0;
  while (made < most) {
    blocks::block* b = nothrow ? new (std::nothrow) blocks::block(blocks::BlockType::PATH)
                               : new blocks::block(blocks::BlockType::PATH);
    if (b == nullptr) {
      std::printf("nullptr after %lu blocks\n", made);
      return 0;
    }
    if (b->getType() != blocks::BlockType::PATH) {
      return 3;
    }
    ++made;
  }
  std::printf("%lu blocks made\n", made);
  return 2;
}
