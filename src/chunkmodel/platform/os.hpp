#pragma once

// The library's platform layer: the system calls of the model, one file for each system
// (os_posix.cpp, os_windows.cpp) behind this header. The pool of blocks (src/chunkmodel/pool/)
// is what uses them: its segments of memory, the slot that names a thread's heap, the end of a
// thread, fork, and the leak checkers linked into the program; the world's index takes the key
// of its hash from random_key(). Beside it, src/platform/ holds the whole writes and error texts
// of the fatal path, which the program shares.
//
// What the hot paths read, the thread's slot, is inline here: a make or a free on the thread
// that holds a heap reads it without a call. The rest is out of line, in the system's file.
// This layer uses the system, the C and C++ libraries and the library's public headers; its one
// call out is thread_end(), which the pool defines.

#include <cstddef>
#include <cstdint>

#include <chunkmodel/detail/thread_cells.hpp>

#ifdef _WIN32
#include <atomic>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace chunkmodel::detail::os {

// ---- Memory ----------------------------------------------------------------------------------

// The largest alignment that map() gives: 64 KiB, the allocation granularity of Windows, which
// aligns every mapping to it.
inline constexpr std::size_t largest_alignment = std::size_t{64} * 1024;

// A mapping of `size` bytes, read and write, zeroed, aligned to `alignment` (a power of two, at
// most largest_alignment), or nullptr when the system has no memory for it; `mapping` is what
// unmap() takes back. Thread-safe.
[[nodiscard]] void* map(std::size_t size, std::size_t alignment, void*& mapping) noexcept;
// Gives a mapping from map(), of the same `size`, back to the system.
void unmap(void* mapping, std::size_t size) noexcept;

// ---- The thread's slot -----------------------------------------------------------------------
// Each thread has one: null until hold() names an owner (a heap of the pool), and again after
// release(). Only the thread itself reads or writes its slot.

#ifdef _WIN32
// What a thread's slot of thread-local storage (TlsAlloc) points to on Windows: the cells of the
// thread's heap, and the heap. The cells come first, so that the slot's value is a
// thread_cells* for the inline operator new, which reads it through blocks::detail::cells_slot.
// It lives in the heap (see hold()), as a DLL cannot export a thread_local. (MinGW-w64's g++
// emulates thread_local, and frees each variable as the thread ends in no order with the
// destructors of thread_local objects: a destructor there found the heap's variable null again.
// A fiber-local slot's callback, which served before, is called for the fiber that runs as the
// thread ends, or for one deleted on another thread, not for the thread.) The slot is the
// thread's, whatever fiber runs on it, as a thread_local is elsewhere.
struct thread_record {
  blocks::detail::thread_cells cells;
  void* owner;
};
static_assert(offsetof(thread_record, cells) == 0);

// The slot's index, TLS_OUT_OF_INDEXES until the first hold() of the process. Set once. An
// inline variable, defined in each file that reads it: MinGW-w64's g++ reads a variable of
// another file through a pointer (.refptr), one load more on every make and free.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): set once, in hold()
inline constinit std::atomic<DWORD> record_slot{TLS_OUT_OF_INDEXES};

// The value of the calling thread's slot, or null; the thread's last error is left as it was.
inline thread_record* slot_record() noexcept {
  const DWORD slot = record_slot.load(std::memory_order_relaxed);
  if (slot == TLS_OUT_OF_INDEXES) {
    return nullptr;
  }
#ifdef CHUNKMODEL_DETAIL_INLINE_CELLS
  if (slot < blocks::detail::no_cells_slot) {
    void* value = nullptr;
    __asm__ volatile("movq %%gs:%c1(,%2,8), %0"
                     : "=r"(value)
                     : "i"(blocks::detail::teb_tls_slots), "r"(std::uint64_t{slot}));
    return static_cast<thread_record*>(value);
  }
#endif
  const DWORD error = GetLastError();
  void* value = TlsGetValue(slot);
  SetLastError(error);
  return static_cast<thread_record*>(value);
}

// The owner that the calling thread holds, or null.
inline void* thread_owner() noexcept {
  thread_record* r = slot_record();
  return r == nullptr ? nullptr : r->owner;
}

// The calling thread's cells, or null while it holds no owner.
inline blocks::detail::thread_cells* held_cells() noexcept {
  thread_record* r = slot_record();
  return r == nullptr ? nullptr : &r->cells;
}

// Whether the thread's end has begun: never seen so here, where the end is told after the
// destructors of the thread's thread_local objects (see os_windows.cpp).
inline bool thread_ending() noexcept {
  return false;
}
#else
// Elsewhere the slot is a thread_local, and the cells are the library's exported
// this_thread_cells: the owner keeps nothing for the platform.
struct thread_record {};

// Initial-exec, as this_thread_cells.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): the thread's own
extern constinit thread_local void* current_owner CHUNKMODEL_DETAIL_INITIAL_EXEC;
// Set as the thread's end gives up its owner (see os_posix.cpp).
extern constinit thread_local bool thread_ended CHUNKMODEL_DETAIL_INITIAL_EXEC;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

inline void* thread_owner() noexcept {
  return current_owner;
}

inline blocks::detail::thread_cells* held_cells() noexcept {
  return &blocks::detail::this_thread_cells;
}

// Whether the thread's end has begun: a thread_local destructor that runs after the one that
// gives up the thread's owner may still make blocks.
inline bool thread_ending() noexcept {
  return thread_ended;
}
#endif

// Makes `owner` what the calling thread's slot holds, with `record` (the owner's, living as
// long) as the platform's part, and has thread_end() called with it as the thread ends. Answers
// the thread's cells, or nullptr when the system has no room to say so.
[[nodiscard]] blocks::detail::thread_cells* hold(thread_record& record, void* owner) noexcept;
// Empties the calling thread's slot.
void release() noexcept;
// Defined by the pool: called on a thread as it ends, once its slot is emptied, with the owner
// that it held (never null).
void thread_end(void* owner) noexcept;

// ---- fork ------------------------------------------------------------------------------------

// Has `prepare` called before a fork, in the thread that forks, and `parent` and `child` after
// it in the two processes. Does nothing where the system has no fork (Windows).
void at_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

// ---- Leak checkers ---------------------------------------------------------------------------

// Whether the program has a sanitizer runtime that checks for leaks linked into it
// (AddressSanitizer or LeakSanitizer). The library itself is not instrumented, so this is how it
// learns of them.
[[nodiscard]] bool leak_checker_linked() noexcept;

// ---- Randomness ------------------------------------------------------------------------------

// 64 bits from the system's source of randomness. Never fails and never blocks for long: where
// the system gives nothing (no such call, no entropy yet, a sandbox that refuses it), the bits
// come from what differs between processes and runs instead (addresses under address-space
// randomisation, the clocks, the process id), mixed. Callers use it as the key of a hash that a
// caller of the library must not be able to predict, not as a secret for cryptography.
[[nodiscard]] std::uint64_t random_key() noexcept;

// SplitMix64's step, by which both implementations mix what they gather when the system gives
// nothing: spreads every bit of `value` over the whole word.
constexpr std::uint64_t spread(std::uint64_t value) noexcept {
  value += 0x9E3779B97F4A7C15U;
  value = (value ^ (value >> 30U)) * 0xBF58476D1CE4E5B9U;
  value = (value ^ (value >> 27U)) * 0x94D049BB133111EBU;
  return value ^ (value >> 31U);
}

// What a process's addresses hold of randomness, where the system randomises its address space:
// `on_stack` (an object on the caller's stack), a global's and a function's addresses, mixed.
// The start of both implementations' key when the system gives no randomness.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the addresses as numbers.
inline std::uint64_t from_addresses(const void* on_stack) noexcept {
  static const int global = 0;
  std::uint64_t key = spread(reinterpret_cast<std::uintptr_t>(on_stack));
  key = spread(key ^ reinterpret_cast<std::uintptr_t>(&global));
  return spread(key ^ reinterpret_cast<std::uintptr_t>(&from_addresses));
}
// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)

}  // namespace chunkmodel::detail::os
