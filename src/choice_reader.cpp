#include "choice_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "utf8.hpp"

namespace choice {

fetched span_source::next() {
  if (position_ == bytes_.size()) {
    return {};
  }
  return {.state = fetched::status::byte, .byte = bytes_[position_++]};
}

fetched fd_source::next() {
  while (position_ == filled_) {
    const ssize_t count = ::read(fd_, buffer_.data(), buffer_.size());
    if (count == 0) {
      return {};
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {.state = fetched::status::failed,
              .error_number = errno,
              .where = diag::source_location::current()};
    }
    filled_ = static_cast<std::size_t>(count);
    position_ = 0;
  }
  return {.state = fetched::status::byte, .byte = buffer_[position_++]};
}

namespace {

constexpr std::int64_t max_magnitude = std::numeric_limits<std::int32_t>::max();
// |INT32_MIN| is one more than INT32_MAX.
constexpr std::int64_t max_negative_magnitude = max_magnitude + 1;

bool is_blank(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

// One decoded character, or why there is none.
struct character {
  enum class status { ok, end, failed };
  status state = status::end;
  char32_t value = 0;
};

// Decodes characters from a source and counts the bytes of those taken.
class character_reader {
 public:
  explicit character_reader(byte_source& in) : in_(in) {}

  // The next character; on `failed`, failure() tells why.
  character next() {
    utf8::decoder decoder;
    pending_ = 0;
    for (;;) {
      const fetched f = in_.next();
      if (f.state == fetched::status::failed) {
        failure_ = error{
            .what = error::kind::read_failed, .error_number = f.error_number, .where = f.where};
        return {.state = character::status::failed};
      }
      if (f.state == fetched::status::end) {
        if (!decoder.in_sequence()) {
          return {};
        }
        return invalid(diag::source_location::current());  // truncated at the end of input
      }
      bytes_[pending_++] = f.byte;
      switch (decoder.feed(f.byte)) {
        case utf8::decoder::step::more:
          break;
        case utf8::decoder::step::done:
          return {.state = character::status::ok, .value = decoder.code_point()};
        case utf8::decoder::step::invalid:
          return invalid(diag::source_location::current());
      }
    }
  }

  // Counts the bytes of the character last read as taken.
  void take() { consumed_ += pending_; }

  [[nodiscard]] std::size_t consumed() const { return consumed_; }
  [[nodiscard]] const error& failure() const { return failure_; }

 private:
  character invalid(diag::source_location where) {
    failure_ = error{
        .what = error::kind::invalid_utf8, .bytes = bytes_, .byte_count = pending_, .where = where};
    return {.state = character::status::failed};
  }

  byte_source& in_;
  std::array<std::uint8_t, 4> bytes_{};
  std::size_t pending_ = 0;
  std::size_t consumed_ = 0;
  error failure_{};
};

result failed(const error& e) {
  return {.failure = e};
}

result failed(error::kind what, char32_t c, diag::source_location where) {
  return {.failure = error{.what = what, .character = c, .where = where}};
}

}  // namespace

result read(byte_source& in) {
  character_reader reader(in);
  character c = reader.next();
  while (c.state == character::status::ok && is_blank(c.value)) {
    reader.take();
    c = reader.next();
  }
  if (c.state == character::status::end) {
    return {};
  }
  if (c.state == character::status::failed) {
    return failed(reader.failure());
  }

  bool negative = false;
  if (c.value == '+' || c.value == '-') {
    negative = c.value == '-';
    reader.take();
    c = reader.next();
    if (c.state == character::status::end) {
      return failed(error::kind::end_after_sign, 0, diag::source_location::current());
    }
    if (c.state == character::status::failed) {
      return failed(reader.failure());
    }
  }
  if (!is_digit(c.value)) {
    return failed(error::kind::invalid_character, c.value, diag::source_location::current());
  }

  const std::int64_t limit = negative ? max_negative_magnitude : max_magnitude;
  std::int64_t magnitude = 0;
  while (c.state == character::status::ok && is_digit(c.value)) {
    // magnitude <= 2^31 here, so the product cannot wrap even in 64 bits.
    magnitude = magnitude * 10 + static_cast<std::int64_t>(c.value - '0');
    if (magnitude > limit) {
      return failed(error::kind::overflow, 0, diag::source_location::current());
    }
    reader.take();
    c = reader.next();
  }
  if (c.state == character::status::failed) {
    return failed(reader.failure());
  }
  return {.value = static_cast<std::int32_t>(negative ? -magnitude : magnitude),
          .consumed = reader.consumed()};
}

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0U | (c >> 6U));
    out += static_cast<char>(0x80U | (c & 0x3FU));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0U | (c >> 12U));
    out += static_cast<char>(0x80U | ((c >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (c & 0x3FU));
  } else {
    out += static_cast<char>(0xF0U | (c >> 18U));
    out += static_cast<char>(0x80U | ((c >> 12U) & 0x3FU));
    out += static_cast<char>(0x80U | ((c >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (c & 0x3FU));
  }
}

// `c` as C writes it between single quotes.
std::string quoted(char32_t c) {
  std::string out = "'";
  switch (c) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default: {
      std::array<char, 16> escape{};
      if (c < 0x20 || c == 0x7F) {
        std::snprintf(escape.data(), escape.size(), "\\x%02x", static_cast<unsigned>(c));
        out += escape.data();
      } else if (c >= 0x80 && c <= 0x9F) {
        std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
        out += escape.data();
      } else {
        append_utf8(out, c);
      }
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string message(const error& e) {
  switch (e.what) {
    case error::kind::overflow:
      return "Overflow in integral conversion";
    case error::kind::invalid_character:
      return "Invalid character " + quoted(e.character) + " in integral conversion";
    case error::kind::end_after_sign:
      return "Unexpected end of input after sign in integral conversion";
    case error::kind::invalid_utf8: {
      std::string text = "Invalid UTF-8 sequence:";
      for (std::size_t i = 0; i < e.byte_count; ++i) {
        std::array<char, 8> hex{};
        std::snprintf(hex.data(), hex.size(), " %02x", static_cast<unsigned>(e.bytes[i]));
        text += hex.data();
      }
      return text;
    }
    case error::kind::read_failed:
      return std::string("Failed to read standard input: ") + std::strerror(e.error_number);
  }
  return "Unknown error";
}

}  // namespace choice
