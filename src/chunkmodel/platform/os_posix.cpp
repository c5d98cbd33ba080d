#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/random.h>
#endif

#include "chunkmodel/platform/os.hpp"

namespace chunkmodel::detail::os {

namespace {

// Whether the system filled `key` from its randomness.
bool from_system(std::uint64_t& key) noexcept {
#if defined(__linux__)
  // Without GRND_NONBLOCK, getrandom waits at boot until the kernel's pool is ready; a program
  // that makes a world then would hang rather than start. 8 bytes come whole or not at all.
  for (;;) {
    const ssize_t got = ::getrandom(&key, sizeof key, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(sizeof key)) {
      return true;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return false;  // ENOSYS (an old kernel), EAGAIN (no entropy yet), EPERM (a sandbox)
  }
#else
  // The BSDs, macOS and emscripten: up to 256 bytes, never short.
  return ::getentropy(&key, sizeof key) == 0;
#endif
}

// What differs between runs when the system gives no randomness: a stack, a global and a
// function address (randomised where the system randomises its address space), two clocks and
// the process id.
std::uint64_t from_circumstance() noexcept {
  const int local = 0;
  std::uint64_t key = from_addresses(&local);
  for (const clockid_t clock : {CLOCK_REALTIME, CLOCK_MONOTONIC}) {
    timespec now{};
    if (::clock_gettime(clock, &now) == 0) {
      key = spread(key ^ (static_cast<std::uint64_t>(now.tv_sec) * 1000000000U +
                          static_cast<std::uint64_t>(now.tv_nsec)));
    }
  }
  return spread(key ^ static_cast<std::uint64_t>(::getpid()));
}

}  // namespace

std::uint64_t random_key() noexcept {
  const int saved = errno;  // a failed call leaves the caller's errno as it was
  std::uint64_t key = 0;
  if (!from_system(key)) {
    key = from_circumstance();
  }
  errno = saved;
  return key;
}

}  // namespace chunkmodel::detail::os
