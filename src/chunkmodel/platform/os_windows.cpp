#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include <cstdint>

#include "chunkmodel/platform/os.hpp"

namespace chunkmodel::detail::os {

namespace {

// What differs between runs when the system gives no randomness: a stack, a global and a
// function address (randomised by ASLR), the performance counter, the system time and the
// process and thread ids.
std::uint64_t from_circumstance() noexcept {
  const int local = 0;
  std::uint64_t key = from_addresses(&local);
  LARGE_INTEGER counter{};
  if (::QueryPerformanceCounter(&counter) != 0) {
    key = spread(key ^ static_cast<std::uint64_t>(counter.QuadPart));
  }
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  key = spread(key ^ (std::uint64_t{now.dwHighDateTime} << 32U | now.dwLowDateTime));
  return spread(key ^ (std::uint64_t{::GetCurrentProcessId()} << 32U | ::GetCurrentThreadId()));
}

}  // namespace

std::uint64_t random_key() noexcept {
  // RtlGenRandom (SystemFunction036 of advapi32, which every Windows program links by default,
  // MinGW's and MSVC's alike) rather than BCryptGenRandom: the library's users then link
  // nothing more. It reads the same system generator.
  std::uint64_t key = 0;
  if (RtlGenRandom(&key, sizeof key) == FALSE) {
    key = from_circumstance();
  }
  return key;
}

}  // namespace chunkmodel::detail::os
