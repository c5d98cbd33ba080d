// Prints how blocks get their memory in this run: "pool" when the library's pool serves them,
// "heap" when it steps aside for a leak checker and each block is its own std::malloc.
#include <cstdio>
#include <memory>

#include <chunkmodel/block.hpp>

int main() {
  const auto made = std::make_unique<blocks::block>(blocks::BlockType::STONE);
  const blocks::detail::pool_usage u = blocks::detail::usage();
  // A pooled block is counted by the pool; a block of the heap is not.
  const bool counted = u.cells_in_use == 1;
  std::printf("%s\n", u.pooled && counted ? "pool" : !u.pooled && !counted ? "heap" : "neither");
  return 0;
}
