#include "chunkmodel/block.hpp"

#include <cstddef>
#include <new>

#include "chunkmodel/block_pool.hpp"
#include "chunkmodel/fatal.hpp"

namespace blocks {

block::block(BlockType kind) noexcept : type(kind) {}

void block::setActive(bool is_active) {
  active = is_active;
}

BlockType block::getType() const {
  return type;
}

bool block::isActive() const {
  return active;
}

block::~block() = default;

}  // namespace blocks

// The allocation functions. The size a delete is given is that of the object's class, so it
// routes the memory back to where operator new took it.
namespace blocks {

void* detail::allocate(std::size_t size, bool or_fail) noexcept {
  return size == sizeof(block) ? pool_allocate(or_fail) : heap_allocate(size, or_fail);
}

void* block::operator new(std::size_t size, std::align_val_t alignment) {
  void* p = ::operator new(size, alignment, std::nothrow);
  if (p == nullptr) {
    chunkmodel::fatal::fail(chunkmodel::fatal::out_of_memory);
  }
  return p;
}

void* block::operator new(std::size_t size, std::align_val_t alignment,
                          const std::nothrow_t& tag) noexcept {
  return ::operator new(size, alignment, tag);
}

void block::operator delete(void* p, std::size_t size) noexcept {
  if (p == nullptr) {
    return;
  }
  if (size == sizeof(block)) {
    detail::pool_free(p);
  } else {
    detail::heap_free(p);
  }
}

void block::operator delete(void* p, std::size_t /*size*/, std::align_val_t alignment) noexcept {
  ::operator delete(p, alignment);
}

void block::operator delete(void* p, std::align_val_t alignment) noexcept {
  ::operator delete(p, alignment);
}

void block::operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  // Only a derived class's constructor can throw, and the size of its class is not given here:
  // the address tells.
  if (detail::pool_owns(p)) {
    detail::pool_free(p);
  } else {
    detail::heap_free(p);
  }
}

void block::operator delete(void* p, std::align_val_t alignment,
                            const std::nothrow_t& /*tag*/) noexcept {
  ::operator delete(p, alignment);
}

}  // namespace blocks
