#include "base/utf8_stream.hpp"

#include <unicode/utf8.h>

#include "base/text.hpp"

namespace velto::text {
namespace {

// Length of the trailing bytes that start a valid multi-byte sequence but end before it
// is complete; those must wait for the next piece.
size_t incomplete_tail(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  // A UTF-8 sequence is at most 4 bytes, so only the last 3 can be an unfinished start.
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const size_t lead = size - back;
    const uint8_t byte = data[lead];
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (byte < 0xC2 || byte > 0xF4) return 0;
    const size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (back >= needed) return 0;
    int32_t i = static_cast<int32_t>(lead);
    UChar32 c;
    U8_NEXT(data, i, static_cast<int32_t>(size), c);
    // ICU consumes a valid but truncated prefix up to the end as one maximal subpart.
    return (c < 0 && static_cast<size_t>(i) == size) ? back : 0;
  }
  return 0;
}

}  // namespace

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string joined;
  std::string_view input = bytes;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    joined.append(bytes);
    input = joined;
    carry_.clear();
  }
  const size_t held = incomplete_tail(input);
  carry_.assign(input.substr(input.size() - held));
  return to_utf8_lossy(input.substr(0, input.size() - held));
}

std::string Utf8StreamDecoder::finish() {
  std::string out = to_utf8_lossy(carry_);
  carry_.clear();
  return out;
}

bool Utf8StreamCheck::feed(std::string_view bytes) {
  if (!valid_) return false;
  std::string joined;
  std::string_view input = bytes;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    joined.append(bytes);
    input = joined;
    carry_.clear();
  }
  const size_t held = incomplete_tail(input);
  valid_ = is_valid_utf8(input.substr(0, input.size() - held));
  carry_.assign(input.substr(input.size() - held));
  return valid_;
}

bool Utf8StreamCheck::finish() { return valid_ && carry_.empty(); }

void LineBuffer::append(std::string_view text) {
  // Drop consumed text before growing, so a long stream does not keep every line.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buffer_.append(text);
}

std::optional<std::string> LineBuffer::next_line() {
  const size_t at = buffer_.find('\n', scan_);
  if (at == std::string::npos) {
    scan_ = buffer_.size();
    return std::nullopt;
  }
  std::string line = buffer_.substr(start_, at - start_);
  start_ = at + 1;
  scan_ = start_;
  return line;
}

}  // namespace velto::text
