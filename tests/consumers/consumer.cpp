// A program of another project that uses the model through a shared library of its own.
#include <cstdio>

#include "model_user.hpp"

int main() {
  const int stone = count_stone_in_new_world();
  std::printf("stone blocks: %d\n", stone);
  return stone == 1 ? 0 : 1;
}
