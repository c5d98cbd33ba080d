/*
 * Turns a stream of bytes into one 32-bit signed decimal number, and turns a failure into message
 * text. A byte source hands over single bytes, character_reader decodes them into code points, and
 * read() looks one character ahead, calling take() just for those that belong to the number. That
 * split between next() and take() makes the consumed count exact, so fd_source can give back what
 * it buffered beyond it. Failures travel as values up to the result, and message() later formats
 * them.
 */
#include "choice_reader.hpp"

#include <limits>

#include "platform/driver.hpp"
#include "utf8.hpp"

namespace choice_reader {

fetched span_source::next() {
  if (position_ == bytes_.size()) {
    // A default fetched has the state `end`, and the position stays put, so further calls keep
    // reporting the end.
    return {};
  }
  return {.state = fetched::status::byte, .byte = bytes_[position_++]};
}

fetched fd_source::next() {
  // Refills once the buffered bytes are all handed out. A failed or empty read changes no field,
  // so a later call would read again.
  if (position_ == filled_) {
    const chunkmodel::platform::read_result r = chunkmodel::platform::read_some(fd_, buffer_);
    if (r.error_number != 0) {
      return {.state = fetched::status::failed,
              .error_number = r.error_number,
              .where = chunkmodel::source_location::current()};
    }
    if (r.count == 0) {
      return {};
    }
    filled_ = r.count;
    total_read_ += filled_;
    position_ = 0;
  }
  return {.state = fetched::status::byte, .byte = buffer_[position_++]};
}

// `taken` counts from the first byte this source ever read, as a result's `consumed` does. If one
// read fetched the 5 bytes "42\n7\n" and 2 were taken, 3 are given back.
void fd_source::leave_unread(std::size_t taken) const noexcept {
  if (taken < total_read_) {
    chunkmodel::platform::give_back(fd_, total_read_ - taken);
  }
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
    // A fresh decoder and a zero count for each character: bytes of a previous character that was
    // not taken drop out of the count here.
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
        // The end is a normal one between characters; inside a sequence it is an error.
        if (!decoder.in_sequence()) {
          return {};
        }
        return invalid(chunkmodel::source_location::current());  // truncated at the end of input
      }
      bytes_[pending_++] = f.byte;
      switch (decoder.feed(f.byte)) {
        case utf8::decoder::step::more:
          break;
        case utf8::decoder::step::done:
          return {.state = character::status::ok, .value = decoder.code_point()};
        case utf8::decoder::step::invalid:
          return invalid(chunkmodel::source_location::current());
      }
    }
  }

  // Counts the bytes of the character last read as taken.
  void take() { consumed_ += pending_; }

  [[nodiscard]] std::size_t consumed() const { return consumed_; }
  [[nodiscard]] const error& failure() const { return failure_; }

 private:
  character invalid(chunkmodel::source_location where) {
    // The array is copied whole, but just the first `pending_` bytes belong to this sequence;
    // later ones may be left from earlier characters.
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

result failed(const character_reader& reader, const error& e) {
  return {.consumed = reader.consumed(), .failure = e};
}

// `where` comes from the caller so that it names the check that failed, not this helper.
result failed(const character_reader& reader, error::kind what, char32_t c,
              chunkmodel::source_location where) {
  return failed(reader, error{.what = what, .character = c, .where = where});
}

}  // namespace

result read(byte_source& in) {
  character_reader reader(in);
  character c = reader.next();
  while (c.state == character::status::ok && is_blank(c.value)) {
    reader.take();
    c = reader.next();
  }
  // Empty or all-blank input is no failure: the value is 0 and `consumed` counts the blanks.
  if (c.state == character::status::end) {
    return {.consumed = reader.consumed()};
  }
  if (c.state == character::status::failed) {
    return failed(reader, reader.failure());
  }

  bool negative = false;
  // Blanks are not skipped after the sign, so "- 5" fails on the space with 1 byte consumed, and
  // "+-5" fails on the second sign.
  if (c.value == '+' || c.value == '-') {
    negative = c.value == '-';
    reader.take();
    c = reader.next();
    if (c.state == character::status::end) {
      return failed(reader, error::kind::end_after_sign, 0, chunkmodel::source_location::current());
    }
    if (c.state == character::status::failed) {
      return failed(reader, reader.failure());
    }
  }
  if (!is_digit(c.value)) {
    return failed(reader, error::kind::invalid_character, c.value,
                  chunkmodel::source_location::current());
  }

  const std::int64_t limit = negative ? max_negative_magnitude : max_magnitude;
  std::int64_t magnitude = 0;
  while (c.state == character::status::ok && is_digit(c.value)) {
    // magnitude <= 2^31 here, so the product cannot wrap even in 64 bits.
    magnitude = magnitude * 10 + static_cast<std::int64_t>(c.value - '0');
    // Checked before take(), so the digit that overflows is not counted: "2147483648" fails at its
    // last digit with 9 bytes consumed, while "-2147483648" is accepted.
    if (magnitude > limit) {
      return failed(reader, error::kind::overflow, 0, chunkmodel::source_location::current());
    }
    reader.take();
    c = reader.next();
  }
  // Malformed UTF-8 directly after the digits fails the whole read, though the number was
  // complete. The end of input or another character ends it normally.
  if (c.state == character::status::failed) {
    return failed(reader, reader.failure());
  }
  // Negated in 64 bits before narrowing, because 2147483648 has no positive form in 32 bits.
  return {.value = static_cast<std::int32_t>(negative ? -magnitude : magnitude),
          .consumed = reader.consumed()};
}

namespace {

// The lead byte carries the length and top bits, each following byte six more: U+20AC becomes E2
// 82 AC.
void append_utf8(message_text& out, char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    out << byte(c);
  } else if (c < 0x800) {
    out << byte(0xC0U | (c >> 6U)) << byte(0x80U | (c & 0x3FU));
  } else if (c < 0x10000) {
    out << byte(0xE0U | (c >> 12U)) << byte(0x80U | ((c >> 6U) & 0x3FU))
        << byte(0x80U | (c & 0x3FU));
  } else {
    out << byte(0xF0U | (c >> 18U)) << byte(0x80U | ((c >> 12U) & 0x3FU))
        << byte(0x80U | ((c >> 6U) & 0x3FU)) << byte(0x80U | (c & 0x3FU));
  }
}

// `c` as C writes it between single quotes.
void append_quoted(message_text& out, char32_t c) {
  out << '\'';
  switch (c) {
    case '\a':
      out << "\\a";
      break;
    case '\b':
      out << "\\b";
      break;
    case '\t':
      out << "\\t";
      break;
    case '\n':
      out << "\\n";
      break;
    case '\v':
      out << "\\v";
      break;
    case '\f':
      out << "\\f";
      break;
    case '\r':
      out << "\\r";
      break;
    case '\'':
      out << "\\'";
      break;
    case '\\':
      out << "\\\\";
      break;
    default:
      // Controls without a short escape are written as hex digits, so no raw control character
      // reaches the message.
      if (c < 0x20 || c == 0x7F) {
        (out << "\\x").hex(c, 2);
      } else if (c >= 0x80 && c <= 0x9F) {
        (out << "\\u").hex(c, 4);
      } else {
        append_utf8(out, c);
      }
  }
  out << '\'';
}

}  // namespace

message_text message(const error& e) noexcept {
  message_text text;
  switch (e.what) {
    case error::kind::overflow:
      text << "Overflow in integral conversion";
      break;
    case error::kind::invalid_character:
      text << "Invalid character ";
      append_quoted(text, e.character);
      text << " in integral conversion";
      break;
    case error::kind::end_after_sign:
      text << "Unexpected end of input after sign in integral conversion";
      break;
    case error::kind::invalid_utf8:
      text << "Invalid UTF-8 sequence:";
      // Bounded by `byte_count`, not the array's size, so bytes outside the faulty sequence are
      // not shown.
      for (std::size_t i = 0; i < e.byte_count; ++i) {
        (text << ' ').hex(e.bytes[i], 2);
      }
      break;
    case error::kind::read_failed: {
      std::array<char, chunkmodel::platform::error_text_size> system_text{};
      text << "Failed to read standard input: "
           << chunkmodel::platform::error_text(e.error_number, system_text);
      break;
    }
  }
  return text;
}

}  // namespace choice_reader
