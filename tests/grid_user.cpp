// A program that uses the model as an engine would, with C stdio for its own output: writes a
// line to standard output, then stores a block in the slot of a chunk at the coordinates given
// as its three arguments, and writes a second line.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <chunkmodel/block.hpp>
#include <chunkmodel/world.hpp>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: grid-user X Y Z\n", stderr);
    return 2;
  }
  std::fputs("grid user: storing a block\n", stdout);
  worldutils::world w(1);
  if (!w.add_chunk({0, 0})) {
    return 2;
  }
  const auto coordinate = [&](int i) { return static_cast<std::int32_t>(std::atoi(argv[i])); };
  w.getChunks()[0]->blockAt(coordinate(1), coordinate(2), coordinate(3)) =
      std::make_unique<blocks::block>(blocks::BlockType::STONE);
  std::fputs("grid user: stored\n", stdout);
  return 0;
}
