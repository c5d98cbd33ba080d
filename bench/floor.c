/* The least that any implementation of chunk-test must do: read the choice, write the same
 * lines, and allocate and zero the same 100 objects of a chunk's size. Nothing is checked and
 * nothing is freed. The comparison in compare.cpp times chunk-test against this. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  static void* chunks[100];
  int input = 0;
  puts("[OSTREVAN CHUNK TEST 2]");
  puts("1) Quit");
  puts("2) Run test");
  if (scanf(" %d", &input) == 1 && input == 1) {
    puts("Quitting.");
    return 0;
  }
  puts("[TEST RUNNING]");
  for (int i = 0; i < 100; ++i) {
    puts("[CONSOLE] generating chunk");
    chunks[i] = malloc(CHUNK_BYTES);
    if (chunks[i] == NULL) {
      return 1;
    }
    memset(chunks[i], 0, CHUNK_BYTES);
  }
  puts(
      "[CONSOLE] [ERROR] Chunk building failed. Please report the following: \"C FAILURE AT "
      "44:33\" ");
  return 0;
}
