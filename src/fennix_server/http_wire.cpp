/*
 * Parses HTTP/1.x requests from bytes the caller has buffered and builds the bytes of the answers.
 * A connection would call parse_head until the head is complete, skip the reported size, ask
 * body_framing how the body ends and, for a chunked one, feed the rest to ChunkedBody. The head
 * parser keeps no state and starts again from the front of the buffer on each call, whereas
 * ChunkedBody remembers its phase between calls. Both treat missing bytes as a normal outcome,
 * distinct from malformed or oversized input.
 */
#include "fennix_server/http_wire.hpp"

#include <algorithm>
#include <charconv>

#include "base/percent_encoding.hpp"
#include "base/text.hpp"

namespace velto::fennix {
namespace {

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of `buffer` from `start`, without its CRLF or LF; nullopt when no line end
// has arrived yet. `next` is where the following line starts.
std::optional<std::string_view> next_line(std::string_view buffer, size_t start, size_t& next) {
  size_t end = buffer.find('\n', start);
  if (end == std::string_view::npos) return std::nullopt;
  next = end + 1;
  std::string_view line = buffer.substr(start, end - start);
  // Only one CR is removed. A second one stays in the line, and in a header value
  // valid_field_value then refuses it as a control character.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool valid_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // The unsigned cast keeps bytes from 0x80 up, such as UTF-8 text, from comparing as negative
    // and being refused as control characters.
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

// Expects exactly two single spaces: a doubled space leaves the target empty, and a third one
// makes the version longer than eight characters. The target must start with a slash, so absolute
// URLs and "*" are refused. The head is filled in only after all checks pass.
bool parse_request_line(std::string_view line, HttpHead& head) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (!is_token(method) || target.empty() || target.front() != '/') return false;
  if (std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || (version[7] != '0' && version[7] != '1')) return false;
  head.method = std::string(method);
  head.target = std::string(target);
  // Only the first question mark splits: "/a?b=1?c" gives path "/a" and query "b=1?c". Without
  // one, substr up to npos keeps the whole target as the path.
  size_t question = target.find('?');
  head.path = std::string(target.substr(0, question));
  head.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
  head.minor_version = version[7] - '0';
  return true;
}

std::string form_decode(std::string_view text) { return text::to_utf8_lossy(percent_decode(text, true)); }

}  // namespace

// The returned view points into this head's own strings, so it must not outlive the head or a
// change to its headers.
std::optional<std::string_view> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

size_t HttpHead::header_count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// HTTP/1.1 connections stay open unless the client says close; HTTP/1.0 ones end unless it says
// keep-alive. When both words appear, close wins.
bool HttpHead::wants_close() const {
  auto connection = header("connection");
  std::string value = connection ? text::ascii_lower(*connection) : "";
  if (text::contains(value, "close")) return true;
  return minor_version == 0 && !text::contains(value, "keep-alive");
}

HeadParse parse_head(std::string_view buffer) {
  HeadParse result;
  // Blank lines before a request line are tolerated, as most servers do.
  size_t start = 0;
  size_t next = 0;
  std::optional<std::string_view> line;
  for (;;) {
    line = next_line(buffer, start, next);
    if (!line) {
      // Past the limit an unfinished line is refused instead of awaited, which bounds how much a
      // caller has to buffer.
      result.status = buffer.size() > kMaxHeadBytes ? HeadStatus::too_large : HeadStatus::incomplete;
      return result;
    }
    if (!line->empty()) break;
    start = next;
  }
  if (!parse_request_line(*line, result.head)) {
    result.status = HeadStatus::invalid;
    return result;
  }
  for (;;) {
    start = next;
    line = next_line(buffer, start, next);
    if (!line) {
      result.status = buffer.size() > kMaxHeadBytes ? HeadStatus::too_large : HeadStatus::incomplete;
      return result;
    }
    // Needed besides the check above, because a large read can deliver an oversized head with all
    // its line ends present. The offset counts from the start of the buffer, leading blank lines
    // included.
    if (next > kMaxHeadBytes) {
      result.status = HeadStatus::too_large;
      return result;
    }
    if (line->empty()) break;
    size_t colon = line->find(':');
    // The name must be a token right up to the colon, so "Host : x" and an empty name are invalid.
    if (colon == std::string_view::npos || !is_token(line->substr(0, colon))) {
      result.status = HeadStatus::invalid;  // also refuses obsolete line folding
      return result;
    }
    std::string_view value = trim_ows(line->substr(colon + 1));
    if (!valid_field_value(value)) {
      result.status = HeadStatus::invalid;
      return result;
    }
    if (result.head.headers.size() == kMaxHeaders) {
      result.status = HeadStatus::too_large;
      return result;
    }
    result.head.headers.emplace_back(std::string(line->substr(0, colon)), std::string(value));
  }
  // Offset of the first byte after the blank line, where the body or the next request starts. It
  // stays 0 for every other status.
  result.size = next;
  result.status = HeadStatus::complete;
  return result;
}

Result<BodyFraming> body_framing(const HttpHead& head) {
  BodyFraming framing;
  if (head.header_count("transfer-encoding") > 0) {
    // With two framing headers, two readers could disagree on where the body ends, so the request
    // is refused rather than one of them preferred.
    if (head.header_count("transfer-encoding") > 1 || head.header_count("content-length") > 0) {
      return fail("conflicting body framing");
    }
    if (text::ascii_lower(*head.header("transfer-encoding")) != "chunked") return fail("unsupported transfer encoding");
    framing.kind = BodyFraming::chunked;
    return framing;
  }
  std::optional<uint64_t> length;
  for (const auto& [name, value] : head.headers) {
    if (!iequals(name, "content-length")) continue;
    uint64_t parsed = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The end check refuses trailing text such as "5, 5", and from_chars reports signs and values
    // beyond 64 bits as errors. Repeated headers pass if their numbers agree.
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return fail("invalid content-length");
    if (length && *length != parsed) return fail("conflicting content-length");
    length = parsed;
  }
  // A length of 0 is reported as no body, the same as a missing header.
  if (length && *length > 0) {
    framing.kind = BodyFraming::content_length;
    framing.length = *length;
  }
  return framing;
}

ChunkedBody::Step ChunkedBody::fail_with(std::string message) {
  error_ = std::move(message);
  return Step::invalid;
}

// Runs the phases size line, data, line end, and so on until a zero size leads to the trailers.
// For "4\r\nWiki\r\n0\r\n\r\n" it stores "Wiki", returns done and sets used to 14; bytes after
// that are left for the next request. An incomplete line is not counted in used, so the caller
// must offer it again together with the bytes that follow.
ChunkedBody::Step ChunkedBody::feed(std::string_view input, size_t& used) {
  used = 0;
  for (;;) {
    if (phase_ == Phase::data) {
      // Compared as 64-bit values, so the cast is lossless: the result never exceeds the input
      // left.
      size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, input.size() - used));
      if (body_.size() + take > limit_) return Step::too_large;
      body_.append(input.substr(used, take));
      used += take;
      remaining_ -= take;
      if (remaining_ > 0) return Step::more;
      phase_ = Phase::data_end;
      continue;
    }
    size_t next = 0;
    auto line = next_line(input, used, next);
    if (!line) {
      // A size or trailer line never needs more than a few kilobytes.
      if (input.size() - used > 8192) return fail_with("chunk line too long");
      return Step::more;
    }
    used = next;
    switch (phase_) {
      case Phase::size_line: {
        // Chunk extensions after a semicolon are dropped: "1A;x=y" is a chunk of 26 bytes. A "0x"
        // prefix fails the end check below.
        std::string_view size_text = line->substr(0, line->find(';'));
        size_text = trim_ows(size_text);
        uint64_t size = 0;
        auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size()) {
          return fail_with("invalid chunk size line");
        }
        // Refuses an oversized chunk from its announced size, before any of its data is read.
        if (size > limit_) return Step::too_large;
        remaining_ = size;
        phase_ = size == 0 ? Phase::trailers : Phase::data;
        break;
      }
      case Phase::data_end:
        if (!line->empty()) return fail_with("invalid chunk end");
        phase_ = Phase::size_line;
        break;
      case Phase::trailers:
        if (line->empty()) return Step::done;
        break;  // trailer fields are read and ignored
      case Phase::data:
        break;
    }
  }
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> members;
  size_t start = 0;
  // Splitting comes before decoding, so an encoded "&" or "=" stays inside its name or value.
  // "a=1&&b" gives ("a", "1") and ("b", ""); the empty piece is skipped.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      size_t equals = pair.find('=');
      std::string_view name = pair.substr(0, equals);
      std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      members.emplace_back(form_decode(name), form_decode(value));
    }
    start = end + 1;
  }
  return members;
}

HttpResponse text_response(int status, std::string body) {
  return HttpResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(body)};
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

namespace {

// Leaves out the closing blank line, so that callers can still add their framing headers.
std::string status_and_headers(const HttpResponse& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  return out;
}

}  // namespace

std::string serialize_response(const HttpResponse& response, bool head_only, bool close) {
  std::string out = status_and_headers(response);
  out += "content-length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) out += "connection: close\r\n";
  out += "\r\n";
  if (!head_only) out += response.body;
  return out;
}

std::string serialize_stream_head(const HttpResponse& response, bool chunked) {
  std::string out = status_and_headers(response);
  out += chunked ? "transfer-encoding: chunked\r\n" : "connection: close\r\n";
  out += "\r\n";
  return out;
}

// The size is hexadecimal, so 16 bytes are announced as "10". Empty input gives "0\r\n\r\n", which
// ends the whole body, so it must not be used for an ordinary piece.
std::string chunk(std::string_view bytes) {
  char size[20];
  // A 64-bit size needs at most 16 hex digits, so the buffer cannot overflow.
  auto [end, ec] = std::to_chars(size, size + sizeof size, bytes.size(), 16);
  (void)ec;
  std::string out(size, end);
  out += "\r\n";
  out += bytes;
  out += "\r\n";
  return out;
}

}  // namespace velto::fennix
