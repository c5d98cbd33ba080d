// Memory for a test build of chunk-test whose Nth allocation fails: the Nth call of malloc,
// calloc or realloc made once main has started, N taken from the environment variable
// CHUNK_TEST_FAIL_AT (no failure when it is unset or 0). Only that one call fails; the calls
// after it, and those made once main has returned (exit handlers, coverage data) or while the
// fatal path writes coverage data, are served.
//
// The build links with --wrap for malloc, calloc, realloc and main, so every call of these from
// the program's own objects (the model and the driver, and in a static build the C and C++
// runtimes too) comes here first, in static and dynamic builds alike, and C's allocator serves
// it. The global operator new is left as the runtime's.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

// NOLINTBEGIN(bugprone-reserved-identifier): the names that the linker's --wrap gives.
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
int __real_main(int argc, char** argv, char** envp);
#ifdef CHUNKMODEL_COVERAGE
void __real___gcov_dump();
#endif
}

namespace {

long fail_at = 0;
long calls = 0;
bool armed = false;

// Counts a call, and answers whether it is the one to fail.
bool fails() noexcept {
  if (!armed || ++calls != fail_at) {
    return false;
  }
  armed = false;
  errno = ENOMEM;
  return true;
}

void disarm() noexcept {
  armed = false;
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  return fails() ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  return fails() ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* p, std::size_t size) {
  return fails() ? nullptr : __real_realloc(p, size);
}

int __wrap_main(int argc, char** argv, char** envp) {
  const char* value = std::getenv("CHUNK_TEST_FAIL_AT");
  fail_at = value == nullptr ? 0 : std::strtol(value, nullptr, 10);
  // Registered before arming, so that registering allocates nothing counted; it runs before
  // the exit handlers registered ahead of main.
  std::atexit(disarm);
  armed = true;
  return __real_main(argc, argv, envp);
}

#ifdef CHUNKMODEL_COVERAGE
// The fatal path writes the coverage data before it ends the process; what the coverage
// runtime allocates for that is not the program's.
void __wrap___gcov_dump() {
  disarm();
  __real___gcov_dump();
}
#endif
}
// NOLINTEND(bugprone-reserved-identifier)
