#pragma once

// A barrier on a mutex and a condition variable, for the tests and the benchmarks. std::barrier
// of MinGW-w64's GCC 12 (the libstdc++ atomic wait, which has no futex on Windows) hangs under
// wine: with 3 threads its waiters stop waking within 30 rounds, and the tests that used it ran
// into their time limit.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace chunk_test {

class round_barrier {
 public:
  explicit round_barrier(std::size_t count) : expected(count) {}

  void arrive_and_wait() {
    std::unique_lock<std::mutex> held(mutex);
    const std::size_t round = rounds;
    if (arrive()) {
      return;
    }
    changed.wait(held, [&] { return rounds != round; });
  }

  // Arrives, and leaves the rounds after this one to the others.
  void arrive_and_drop() {
    const std::lock_guard<std::mutex> held(mutex);
    --expected;
    (void)arrive();
  }

 private:
  // Counts one arrival, under `mutex`; true when it ends the round.
  bool arrive() {
    if (++arrived < expected) {
      return false;
    }
    arrived = 0;
    ++rounds;
    changed.notify_all();
    return true;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t expected;
  std::size_t arrived = 0;
  std::size_t rounds = 0;
};

}  // namespace chunk_test
