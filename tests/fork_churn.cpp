// Forks again and again while four threads make and free blocks, and a fifth starts short threads
// that make blocks it frees after their end, and checks every child:
//   fork-churn first|held FORKS SECONDS
// first: the main thread makes no block before forking, so each child's first block is the main
// thread's first too, and its heap is one the other threads left. held: the main thread has a
// heap of its own before the first fork. Each child makes blocks across several slabs, frees
// the blocks that the other threads held at the fork (to heaps whose threads do not exist in
// it), makes blocks again and ends with _exit: status 0, or 3 when it was handed a cell twice.
// A child that has not ended after SECONDS is killed and counted as hung. The program prints
// the counts and ends with status 0 only when every child ended with 0.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <chunkmodel/block.hpp>

namespace {

using blocks::block;
using blocks::BlockType;

constexpr std::size_t churners = 4;
constexpr std::size_t slots_each = 4096;
// More than a slab's cells, several times over: the child needs slabs from the stock.
constexpr std::size_t child_blocks = 12'000;

// The blocks each churning thread holds. A thread fills its own slots, then empties its own or
// its neighbour's (whose frees are then remote): a slot holds a block or null, never one freed.
std::array<std::array<std::atomic<block*>, slots_each>, churners> slots{};
std::atomic<bool> stop{false};

void churn(std::size_t self) {
  for (std::size_t round = 0; !stop.load(std::memory_order_relaxed); ++round) {
    for (auto& slot : slots[self]) {
      if (slot.load(std::memory_order_relaxed) == nullptr) {
        slot.store(new block(BlockType::STONE), std::memory_order_release);
      }
    }
    auto& emptied = slots[round % 2 == 0 ? self : (self + 1) % churners];
    for (auto& slot : emptied) {
      delete slot.exchange(nullptr, std::memory_order_acq_rel);
    }
  }
}

// Short threads, one after another, each making blocks that outlive it, freed here after its end:
// every start and end of a thread, and every free to the heap of one that ended, takes the
// pool's locks, which the churning threads above, on slabs they keep, seldom need.
void relay() {
  std::vector<block*> left(64);
  while (!stop.load(std::memory_order_relaxed)) {
    std::thread([&] {
      for (block*& b : left) {
        b = new block(BlockType::GRASS);
      }
    }).join();
    for (block* b : left) {
      delete b;
    }
  }
}

// What a child checks: no block it makes is one that another thread held at the fork, or one
// it holds already.
int child() {
  std::vector<block*> held;
  for (auto& own : slots) {
    for (auto& slot : own) {
      if (block* b = slot.load(std::memory_order_relaxed); b != nullptr) {
        held.push_back(b);
      }
    }
  }
  std::vector<block*> made;
  made.reserve(2 * child_blocks);
  for (std::size_t i = 0; i < child_blocks; ++i) {
    made.push_back(new block(BlockType::PATH));
  }
  std::vector<block*> all = held;
  all.insert(all.end(), made.begin(), made.end());
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) {
    return 3;
  }
  for (block* b : held) {
    if (b->getType() != BlockType::STONE) {
      return 3;  // overwritten by a block made here
    }
    delete b;
  }
  for (std::size_t i = 0; i < child_blocks; ++i) {
    made.push_back(new block(BlockType::GRASS));
  }
  std::vector<block*> again = made;
  std::sort(again.begin(), again.end());
  if (std::adjacent_find(again.begin(), again.end()) != again.end()) {
    return 3;
  }
  for (block* b : made) {
    delete b;
  }
  return 0;
}

// Waits for `pid` up to `seconds`; kills it then. Answers its status, or -1 when it hung.
int wait_bounded(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return status;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      (void)kill(pid, SIGKILL);
      (void)waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "first") != 0 && std::strcmp(argv[1], "held") != 0)) {
    std::fprintf(stderr, "usage: fork-churn first|held FORKS SECONDS\n");
    return 2;
  }
  const long forks = std::atol(argv[2]);
  const double bound = std::atof(argv[3]);
  std::unique_ptr<block> mine;
  if (std::strcmp(argv[1], "held") == 0) {
    mine = std::make_unique<block>(BlockType::GRASS);
  }
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < churners; ++t) {
    threads.emplace_back(churn, t);
  }
  threads.emplace_back(relay);
  long hung = 0;
  long failed = 0;
  for (long i = 0; i < forks; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      _exit(child());
    }
    const int status = wait_bounded(pid, bound);
    if (status < 0) {
      ++hung;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  stop.store(true);
  for (auto& t : threads) {
    t.join();
  }
  std::printf("%s: %ld forks, %ld children hung, %ld failed\n", argv[1], forks, hung, failed);
  return hung == 0 && failed == 0 ? 0 : 1;
}
