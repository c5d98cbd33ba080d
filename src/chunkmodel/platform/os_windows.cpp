// The library's platform layer on Windows: segments by VirtualAlloc, the thread's slot one of
// thread-local storage (TlsAlloc) whose end a callback in the image's list of TLS callbacks
// sees, no fork, no sanitizer runtime that the library looks for, and the system's randomness
// by RtlGenRandom. See os.hpp.
//
// No locks. The slot's index (record_slot, and cells_slot for the inline operator new) is set
// once, by the first thread to hold a heap, with a compare-and-swap; each thread writes only its
// own slot's value.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "chunkmodel/detail/thread_cells.hpp"
#include "chunkmodel/platform/os.hpp"

// After os.hpp, which includes <windows.h> as the library wants it.
#include <ntsecapi.h>
#include <winternl.h>

#ifdef CHUNKMODEL_DETAIL_INLINE_CELLS
static_assert(offsetof(TEB, TlsSlots) == blocks::detail::teb_tls_slots);
#endif

namespace blocks::detail {

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set once, in hold()
constinit std::atomic<std::uint32_t> cells_slot{no_cells_slot};

}  // namespace blocks::detail

namespace chunkmodel::detail::os {

// Windows aligns every allocation to its granularity, 64 KiB.
void* map(std::size_t size, std::size_t /*alignment*/, void*& mapping) noexcept {
  mapping = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  return mapping;
}

void unmap(void* mapping, std::size_t /*size*/) noexcept {
  (void)VirtualFree(mapping, 0, MEM_RELEASE);
}

blocks::detail::thread_cells* hold(thread_record& record, void* owner) noexcept {
  DWORD slot = record_slot.load(std::memory_order_relaxed);
  if (slot == TLS_OUT_OF_INDEXES) {
    // The first thread to store its index sets the slot; another that raced it gives its own
    // back.
    const DWORD mine = TlsAlloc();
    if (mine == TLS_OUT_OF_INDEXES) {
      return nullptr;
    }
    if (record_slot.compare_exchange_strong(slot, mine, std::memory_order_relaxed)) {
      slot = mine;
      if (slot < blocks::detail::no_cells_slot) {
        blocks::detail::cells_slot.store(slot, std::memory_order_relaxed);
      }
    } else {
      (void)TlsFree(mine);
    }
  }
  record.owner = owner;
  if (TlsSetValue(slot, &record) == FALSE) {
    return nullptr;
  }
  return &record.cells;
}

void release() noexcept {
  (void)TlsSetValue(record_slot.load(std::memory_order_relaxed), nullptr);
}

void at_fork(void (* /*prepare*/)(), void (* /*parent*/)(), void (* /*child*/)()) noexcept {}

bool leak_checker_linked() noexcept {
  return false;
}

namespace {

// Called by the system on each thread as it ends, after the destructors of its thread_local
// objects in this image (their callback comes first in the list).
void NTAPI end_of_thread(PVOID /*image*/, DWORD reason, PVOID /*reserved*/) noexcept {
  if (reason != DLL_THREAD_DETACH) {
    return;
  }
  thread_record* r = slot_record();
  if (r == nullptr) {
    return;
  }
  release();
  thread_end(r->owner);
}

#ifdef __GNUC__
// In the image's list of TLS callbacks, between the C runtime's __xl_a and __xl_z (.CRT$XLA and
// .CRT$XLZ), in the order of the sections' names: after the C runtime's own, among them the one
// that runs the destructors of thread_local objects. Kept although nothing names it.
[[gnu::section(".CRT$XLY"), gnu::used]] const PIMAGE_TLS_CALLBACK end_of_thread_callback =
    &end_of_thread;
#endif

}  // namespace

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

#ifndef __GNUC__
// The same with MSVC's linker, which is told to keep the TLS directory and the callback.
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:chunkmodel_end_of_thread_callback")
#pragma const_seg(".CRT$XLY")
extern "C" const PIMAGE_TLS_CALLBACK chunkmodel_end_of_thread_callback =
    &chunkmodel::detail::os::end_of_thread;
#pragma const_seg()
#endif
