// A global operator new for a test build of chunk-test: its Nth call fails, N taken from the
// environment variable CHUNK_TEST_FAIL_AT (no failure when it is unset or 0). Every other call
// is served by malloc.
#include <cstdlib>
#include <new>

namespace {

long fail_at() {
  static const long n = [] {
    const char* value = std::getenv("CHUNK_TEST_FAIL_AT");
    return value == nullptr ? 0L : std::strtol(value, nullptr, 10);
  }();
  return n;
}

long calls = 0;

void* allocate(std::size_t size) noexcept {
  if (++calls == fail_at()) {
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*unused*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t /*unused*/) noexcept {
  std::free(p);
}
