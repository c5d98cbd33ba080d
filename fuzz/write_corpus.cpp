// Writes the inputs of the reader's table of cases to a directory, one file a row, named for
// the row: the fuzzer's seed corpus.
#include <cstdio>
#include <string>

#include "choice_cases.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  for (const choice_cases::ReadRow& row : choice_cases::all_rows()) {
    const std::string path = std::string(argv[1]) + "/" + row.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(row.input.data(), 1, row.input.size(), f) != row.input.size() ||
        std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
