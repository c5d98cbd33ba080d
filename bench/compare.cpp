// Times chunk-test against the floor program, alternating, and compares the median wall times
// and peak resident memory of both, for the run path and the quit path. Exits 1 when chunk-test
// is over its targets. On the run path the floor zeroes every chunk-sized object it allocates,
// which chunk-test need not do, so chunk-test must stay within 0.55 times the floor's median wall
// time and 0.45 times its peak memory; on the quit path both do the same and the targets are
// 1.15 and 1.25.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <chunkmodel/world.hpp>

static_assert(sizeof(worldutils::chunk) == CHUNK_BYTES,
              "the floor must allocate chunk-sized objects");

extern char** environ;

namespace {

// The largest ratios of chunk-test to the floor that pass.
struct targets {
  double wall;
  double memory;
};
constexpr targets run_targets{0.55, 0.45};
constexpr targets quit_targets{1.15, 1.25};

struct sample {
  double wall_ms;
  long max_rss_kib;
};

// VmHWM, the peak RSS of one address space, from a /proc/PID/status file.
long vm_hwm_kib(const std::string& path) {
  FILE* status = std::fopen(path.c_str(), "r");
  long kib = -1;
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
      break;
    }
  }
  if (status != nullptr) {
    std::fclose(status);
  }
  return kib;
}

// One run of `program` with standard input from `input_fd` (rewound) and output discarded.
sample run_once(const char* program, int input_fd, int null_fd) {
  lseek(input_fd, 0, SEEK_SET);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd, STDERR_FILENO);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
    std::perror(program);
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not exit with status 0\n", program);
    std::exit(2);
  }
  return {static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
              static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6,
          usage.ru_maxrss};
}

// The peak RSS of `program`'s own address space: the child is stopped as it exits and its
// VmHWM read. (wait4's ru_maxrss is at least the RSS of the spawning process, which the kernel
// carries across exec, so for a small program it measures the timer.)
long exact_peak_rss_kib(const char* program, int input_fd, int null_fd) {
  lseek(input_fd, 0, SEEK_SET);
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    dup2(input_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  long kib = -1;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      kib = vm_hwm_kib("/proc/" + std::to_string(pid) + "/status");
    }
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  }
  return kib;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct summary {
  double wall_median, wall_min, wall_max;
  long rss_median;
};

summary summarise(const std::vector<sample>& samples) {
  std::vector<double> walls;
  std::vector<long> rss;
  for (const sample& s : samples) {
    walls.push_back(s.wall_ms);
    rss.push_back(s.max_rss_kib);
  }
  return {median(walls), *std::min_element(walls.begin(), walls.end()),
          *std::max_element(walls.begin(), walls.end()), median(rss)};
}

// What one comparison found: the ratios of chunk-test's median wall time and peak memory to
// the floor's, and whether they are within the targets.
struct outcome {
  double wall_ratio;
  double peak_ratio;
  bool within;
};

// Compares both programs on one input.
outcome compare(const char* path_name, const std::string& input, const char* program,
                const char* floor, targets target, int runs, int null_fd) {
  const int input_fd = memfd_create("choice", 0);
  if (input_fd < 0 ||
      write(input_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::perror("memfd");
    std::exit(2);
  }
  for (int i = 0; i < 5; ++i) {  // warm the page cache and the allocator paths
    run_once(program, input_fd, null_fd);
    run_once(floor, input_fd, null_fd);
  }
  std::vector<sample> ours;
  std::vector<sample> theirs;
  for (int i = 0; i < runs; ++i) {
    // Alternate which goes first, so neither always follows the other.
    if (i % 2 == 0) {
      ours.push_back(run_once(program, input_fd, null_fd));
      theirs.push_back(run_once(floor, input_fd, null_fd));
    } else {
      theirs.push_back(run_once(floor, input_fd, null_fd));
      ours.push_back(run_once(program, input_fd, null_fd));
    }
  }
  std::vector<long> our_peaks;
  std::vector<long> their_peaks;
  for (int i = 0; i < 11; ++i) {
    our_peaks.push_back(exact_peak_rss_kib(program, input_fd, null_fd));
    their_peaks.push_back(exact_peak_rss_kib(floor, input_fd, null_fd));
  }
  close(input_fd);
  const summary a = summarise(ours);
  const summary b = summarise(theirs);
  const long our_peak = median(our_peaks);
  const long their_peak = median(their_peaks);
  const double wall_ratio = a.wall_median / b.wall_median;
  const double rss_ratio = static_cast<double>(a.rss_median) / static_cast<double>(b.rss_median);
  const double peak_ratio = static_cast<double>(our_peak) / static_cast<double>(their_peak);
  std::printf("%s path, %d runs each\n", path_name, runs);
  std::printf(
      "  chunk-test: median %.3f ms (min %.3f, max %.3f); peak RSS %ld KiB by getrusage, "
      "%ld KiB own\n",
      a.wall_median, a.wall_min, a.wall_max, a.rss_median, our_peak);
  std::printf(
      "  floor:      median %.3f ms (min %.3f, max %.3f); peak RSS %ld KiB by getrusage, "
      "%ld KiB own\n",
      b.wall_median, b.wall_min, b.wall_max, b.rss_median, their_peak);
  const bool within =
      wall_ratio <= target.wall && rss_ratio <= target.memory && peak_ratio <= target.memory;
  std::printf(
      "  ratio: wall %.3f (target %.2f); peak RSS %.3f by getrusage, %.3f own (target %.2f)%s\n",
      wall_ratio, target.wall, rss_ratio, peak_ratio, target.memory, within ? "" : "  OVER TARGET");
  return {wall_ratio, peak_ratio, within};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s CHUNK_TEST FLOOR [RUNS]\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long runs = argc == 4 ? std::strtol(argv[3], &end, 10) : 41;
  if (argc == 4 && (end == argv[3] || *end != '\0' || runs < 1 || runs > 100000)) {
    std::fprintf(stderr, "usage: %s CHUNK_TEST FLOOR [RUNS]: RUNS must be 1 to 100000\n", argv[0]);
    return 2;
  }
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const outcome run =
      compare("run", "2\n", argv[1], argv[2], run_targets, static_cast<int>(runs), null_fd);
  const outcome quit =
      compare("quit", "1\n", argv[1], argv[2], quit_targets, static_cast<int>(runs), null_fd);
  std::printf("run: wall time %.2f times the floor's, peak memory %.2f times\n", run.wall_ratio,
              run.peak_ratio);
  return run.within && quit.within ? 0 : 1;
}
