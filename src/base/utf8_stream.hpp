// Text that arrives in pieces: a lossy UTF-8 decoder and a validity check that keep a
// character split between two pieces whole, and a buffer that hands out complete lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::text {

// Decodes one byte stream fed in arbitrary pieces. Every invalid sequence becomes U+FFFD,
// exactly as decoding the whole stream at once would; a sequence cut off by the end of a
// piece is held back until the next one completes (or breaks) it.
class Utf8StreamDecoder {
 public:
  // The text decoded so far from `bytes` and any held-back bytes.
  std::string feed(std::string_view bytes);

  // Flushes held-back bytes (an incomplete sequence at the end of the stream: U+FFFD).
  std::string finish();

 private:
  std::string carry_;
};

// Checks that a byte stream fed in arbitrary pieces is valid UTF-8, keeping none of it; a
// character split between two pieces is judged whole.
class Utf8StreamCheck {
 public:
  // False from the first invalid sequence on.
  bool feed(std::string_view bytes);

  // False when the stream was invalid or ends inside a character.
  bool finish();

 private:
  std::string carry_;
  bool valid_ = true;
};

// Collects text and hands it out line by line, a line being everything before the next
// line feed (the line feed itself is dropped; a carriage return before it is kept).
class LineBuffer {
 public:
  void append(std::string_view text);

  // The next complete line, or nullopt when no line feed is buffered.
  std::optional<std::string> next_line();

  // Bytes buffered that do not yet form a complete line.
  size_t partial_size() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;  // where the next line begins
  size_t scan_ = 0;   // everything before this offset is known to hold no line feed
};

}  // namespace velto::text
