// The library's platform layer on POSIX systems: segments by mmap, the thread's slot a
// thread_local whose end a thread_local destructor sees, fork handlers by pthread_atfork, and
// the sanitizer runtimes found by their weak symbols, and the system's randomness by getrandom
// or getentropy. See os.hpp.
//
// No locks. The slot and the flag of a thread's end are thread_locals, each written only by its
// own thread; the fork handlers are registered once, as the library is loaded.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/random.h>
#endif

#include "chunkmodel/detail/thread_cells.hpp"
#include "chunkmodel/platform/os.hpp"

#ifdef __GNUC__
// Defined by the sanitizer runtimes that check for leaks, when the program has one; null
// otherwise.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __lsan_do_leak_check() __attribute__((weak));
// NOLINTEND(bugprone-reserved-identifier)
#endif

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
namespace blocks::detail {

// Aligned to 16, as g++ aligned it where the file that defined it also wrote it whole, so that a
// program's thread-local storage is laid out as it was.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the thread's own
alignas(16) constinit thread_local thread_cells this_thread_cells{nullptr, nullptr, nullptr};

}  // namespace blocks::detail

namespace chunkmodel::detail::os {

void* map(std::size_t size, std::size_t alignment, void*& mapping) noexcept {
#ifdef __EMSCRIPTEN__
  // emscripten's mmap takes the memory from its heap aligned to the wasm page, 64 KiB, and
  // unmaps only whole mappings (a part is EINVAL), so the mapping is taken as it is.
  static_assert(largest_alignment <= std::size_t{64} * 1024);
  (void)alignment;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mapping = p == MAP_FAILED ? nullptr : p;
  return mapping;
#else
  // Map `alignment` more than needed and give back what lies outside the aligned part.
  const std::size_t length = size + alignment;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return nullptr;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  const std::size_t head = aligned - start;
  if (head != 0) {
    (void)munmap(p, head);
  }
  if (alignment - head != 0) {
    (void)munmap(reinterpret_cast<void*>(aligned + size), alignment - head);
  }
  mapping = reinterpret_cast<void*>(aligned);
  return mapping;
#endif
}

void unmap(void* mapping, std::size_t size) noexcept {
  (void)munmap(mapping, size);
}

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): the thread's own
constinit thread_local void* current_owner CHUNKMODEL_DETAIL_INITIAL_EXEC = nullptr;
// A thread_local destructor that runs after the one below may still make blocks: each is made
// from a heap taken for it and given up again at once, as nothing would give up that heap
// otherwise, and it would be lost with its slab and keep the address of the thread's cells
// after the thread has gone.
constinit thread_local bool thread_ended CHUNKMODEL_DETAIL_INITIAL_EXEC = false;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

namespace {

struct thread_end_watch {
  thread_end_watch() noexcept = default;
  thread_end_watch(const thread_end_watch&) = delete;
  thread_end_watch& operator=(const thread_end_watch&) = delete;
  ~thread_end_watch() {
    thread_ended = true;
    void* owner = current_owner;
    if (owner == nullptr) {
      return;
    }
    current_owner = nullptr;
    thread_end(owner);
  }
};
// Made at the first hold() of a thread, so that its end is known.
thread_local thread_end_watch
    end_of_thread;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

blocks::detail::thread_cells* hold(thread_record& /*record*/, void* owner) noexcept {
  (void)&end_of_thread;
  current_owner = owner;
  return &blocks::detail::this_thread_cells;
}

void release() noexcept {
  current_owner = nullptr;
}

void at_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  (void)pthread_atfork(prepare, parent, child);
}

bool leak_checker_linked() noexcept {
#ifdef __GNUC__
  return &__asan_init != nullptr || &__lsan_do_leak_check != nullptr;
#else
  return false;
#endif
}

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
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
