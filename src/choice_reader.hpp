#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "chunkmodel/source_location.hpp"
#include "text/text_buffer.hpp"

// Reading the menu choice: whitespace, at most one sign, decimal digits, as the format " %d"
// describes, but strict where the C library is lax: a value outside 32 bits is an error rather
// than wrapped, and the bytes read are checked as UTF-8.
namespace choice_reader {

// One byte from a source, the end of the input, or a failed read.
struct fetched {
  enum class status { byte, end, failed };
  status state = status::end;
  std::uint8_t byte = 0;
  int error_number = 0;                 // for `failed`: errno of the read
  chunkmodel::source_location where{};  // for `failed`: the read that failed
};

// Where the reader takes its bytes from, one at a time and only when it needs the next one.
class byte_source {
 public:
  byte_source() = default;
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;
  virtual ~byte_source() = default;

  virtual fetched next() = 0;
};

// The bytes of a buffer, exactly as many as it holds.
class span_source final : public byte_source {
 public:
  explicit span_source(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  fetched next() override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A file descriptor, read through a buffer. A read returns what is there, so the reader never
// waits for more than the bytes it asks for. A read interrupted by a signal is repeated; on a
// non-blocking descriptor with nothing to read yet, the source waits until there is.
class fd_source final : public byte_source {
 public:
  explicit fd_source(int fd) noexcept : fd_(fd) {}
  fetched next() override;

  // Gives back to the file what was read from it beyond the first `taken` bytes: where the
  // descriptor can seek, its offset is moved back to just after them, so the next reader of the
  // file starts there. Elsewhere (a pipe, a socket, a terminal) it does nothing.
  void leave_unread(std::size_t taken) const noexcept;

 private:
  int fd_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
  std::size_t total_read_ = 0;  // bytes read from the descriptor in all
};

struct error {
  enum class kind {
    overflow,           // a digit took the value outside 32 bits
    invalid_character,  // `character` stands where a sign or digit must
    end_after_sign,     // the input ended right after a sign
    invalid_utf8,       // `bytes` do not form a well-formed UTF-8 sequence
    read_failed,        // the source failed: `error_number`
  };
  kind what = kind::overflow;
  char32_t character = 0;
  std::array<std::uint8_t, 4> bytes{};
  std::size_t byte_count = 0;
  int error_number = 0;
  chunkmodel::source_location where{};  // the check that found the error
};

struct result {
  std::int32_t value = 0;  // 0 when the input ended before any non-blank character
  // The bytes taken as part of the choice: the blanks, the sign and the digits, up to the
  // character that ends the reading or the one that is in error, which is not taken.
  std::size_t consumed = 0;
  std::optional<error> failure{};
};

// Reads the choice from `in`: skips spaces, tabs, line feeds, vertical tabs, form feeds and
// carriage returns, then takes an optional '+' or '-' and one or more decimal digits. Reading
// stops at the first character after the digits, which is decoded but not taken as part of the
// number, and at an error, where nothing further is read. Never ends the program.
[[nodiscard]] result read(byte_source& in);

// The text of a message; built without allocating.
using message_text = chunkmodel::text_buffer<160>;

// The message that a fatal error report gives for `e`. Names an invalid character in single
// quotes, printable characters as themselves and control characters escaped as C writes them.
[[nodiscard]] message_text message(const error& e) noexcept;

}  // namespace choice_reader
