// A user of the model that breaks blockAt's bound with a line waiting in C stdio's buffer: the
// fatal path flushes it, reports, and ends the process with status 1.
#include <chunkmodel/world.hpp>

#include <cstdio>

int main() {
  std::fputs("before the bound\n", stdout);
  worldutils::chunk c({0, 0});
  (void)c.blockAt(16, 0, 0);
  return 0;
}
