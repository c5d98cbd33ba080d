// An example program that prints what its expected output holds and ends with status 0, but
// also writes to standard error: the example check must fail it.
#include <cstdio>

int main() {
  std::fputs("the expected output\n", stdout);
  std::fputs("noisy-example: a word on standard error\n", stderr);
  return 0;
}
