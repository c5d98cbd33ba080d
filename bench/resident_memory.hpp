#pragma once

// The benchmarks' reading of their own memory.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

// The process's resident memory in bytes, from /proc/self/statm. A benchmark that cannot read it
// has nothing to report, so it stops there.
inline double resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  long total = 0;
  long resident = 0;
  if (statm == nullptr || std::fscanf(statm, "%ld %ld", &total, &resident) != 2) {
    std::perror("/proc/self/statm");
    std::abort();
  }
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace bench
