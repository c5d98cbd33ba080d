// Makes blocks and never frees them, until memory runs out:
//   block-maker [new|nothrow] [block|larger|aligned]
// `new` (the default) with operator new, which ends the program with the library's report;
// `nothrow` with new (std::nothrow), which answers nullptr, counted and printed as "nullptr
// after N blocks of S bytes". The blocks are blocks::block (the default), a derived block of a
// larger size, or one with alignas(64): the pool's cells, or the global heap's, plainly or
// aligned. Stops by itself after 2^28 blocks, so that without a limit it ends too.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <chunkmodel/block.hpp>

namespace {

struct larger_block : blocks::block {
  larger_block() noexcept : block(blocks::BlockType::PATH) {}
  std::array<std::int64_t, 3> extra{1, 2, 3};
};

struct aligned_block : blocks::block {
  aligned_block() noexcept : block(blocks::BlockType::PATH) {}
  alignas(64) std::int32_t extra = 7;
};

struct plain_block : blocks::block {
  plain_block() noexcept : block(blocks::BlockType::PATH) {}
};
static_assert(sizeof(plain_block) == sizeof(blocks::block));

template <class T>
int make_until_exhausted(bool nothrow) {
  constexpr unsigned long most = 1UL << 28U;
  unsigned long made = 0;
  while (made < most) {
    T* b = nothrow ? new (std::nothrow) T : new T;
    if (b == nullptr) {
      std::printf("nullptr after %lu blocks of %zu bytes\n", made, sizeof(T));
      return 0;
    }
    if (b->getType() != blocks::BlockType::PATH ||
        reinterpret_cast<std::uintptr_t>(b) % alignof(T) != 0) {
      return 3;
    }
    ++made;
  }
  std::printf("%lu blocks made\n", made);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool nothrow = argc > 1 && std::strcmp(argv[1], "nothrow") == 0;
  const char* kind = argc > 2 ? argv[2] : "block";
  if (std::strcmp(kind, "larger") == 0) {
    return make_until_exhausted<larger_block>(nothrow);
  }
  if (std::strcmp(kind, "aligned") == 0) {
    return make_until_exhausted<aligned_block>(nothrow);
  }
  return make_until_exhausted<plain_block>(nothrow);
}
