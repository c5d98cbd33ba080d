// Loads copies of a library of initial-exec thread-local storage with dlopen, then another
// library, as a program with plugins does:
//   static-tls PAD LIBRARY [COUNT]
// The copies of PAD (each a file of its own, in a fresh directory) are loaded until one fails,
// the C library's reserve for such storage used up, or COUNT of them. It prints "PADS pads
// loaded", then loads LIBRARY: status 0 and "loaded LIBRARY", or status 1 with dlerror's text on
// standard error. Status 2 on a failure of its own.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: static-tls PAD LIBRARY [COUNT]\n");
    return 2;
  }
  const long count = argc == 4 ? std::atol(argv[3]) : -1;
  std::error_code error;
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("static-tls." + std::to_string(getpid()));
  std::filesystem::create_directory(directory, error);
  long loaded = 0;
  for (; count < 0 || loaded < count; ++loaded) {
    const std::filesystem::path copy = directory / ("pad-" + std::to_string(loaded) + ".so");
    if (!std::filesystem::copy_file(argv[1], copy, error)) {
      std::fprintf(stderr, "static-tls: %s: %s\n", copy.c_str(), error.message().c_str());
      return 2;
    }
    if (dlopen(copy.c_str(), RTLD_NOW) == nullptr) {
      if (count >= 0) {
        std::fprintf(stderr, "static-tls: pad %ld: %s\n", loaded, dlerror());
        return 2;
      }
      break;
    }
  }
  std::filesystem::remove_all(directory, error);
  std::printf("%ld pads loaded\n", loaded);
  if (dlopen(argv[2], RTLD_NOW) == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  std::printf("loaded %s\n", argv[2]);
  return 0;
}
