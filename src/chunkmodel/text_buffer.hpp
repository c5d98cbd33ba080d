#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace chunkmodel {

// Text built in place, without allocating, for messages that must be written when memory is
// exhausted. Whatever does not fit in `Capacity` bytes is cut off.
template <std::size_t Capacity>
class text_buffer {
 public:
  text_buffer& operator<<(std::string_view text) noexcept {
    for (const char c : text) {
      if (size_ == Capacity) {
        break;
      }
      bytes_[size_++] = c;
    }
    return *this;
  }

  text_buffer& operator<<(char c) noexcept { return *this << std::string_view(&c, 1); }

  // An unsigned number in decimal, or in hexadecimal with at least `min_digits` digits.
  text_buffer& number(std::uint64_t value, unsigned base = 10,
                      std::size_t min_digits = 1) noexcept {
    std::array<char, 20> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 || count < min_digits);
    while (count > 0) {
      *this << digits[--count];
    }
    return *this;
  }

  [[nodiscard]] std::string_view view() const noexcept { return {bytes_.data(), size_}; }

 private:
  std::array<char, Capacity> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace chunkmodel
