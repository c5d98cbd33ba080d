// A program of another project that uses the model through a shared library of its own.
//   consumer           counts the stone blocks of a new world: "stone blocks: 1", status 0
//   consumer outside   asks for a slot outside the chunk: the model's fatal report, status 1
//   consumer require   breaks a chunkmodel::fatal::require: the report names this project's line
#include <cstdio>
#include <string_view>

#include "model_user.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "outside") {
    ask_past_the_chunk();
  }
  if (mode == "require") {
    fail_a_requirement();
  }
  const int stone = count_stone_in_new_world();
  std::printf("stone blocks: %d\n", stone);
  return stone == 1 ? 0 : 1;
}
