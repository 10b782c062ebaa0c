// HTTP/1.1 on the wire, as the local tool server reads and writes it: request heads, body
// framing (Content-Length or chunked), query strings and responses. Pure functions over
// bytes, so the parsing can be tested and fuzzed without a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velto::fennix {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target before "?"
  std::string query;   // the target after the first "?", without it
  int minor_version = 1;  // HTTP/1.x
  HeaderList headers;     // names as sent, values trimmed

  // The first header of that name (ASCII case-insensitive) and how many there are.
  std::optional<std::string_view> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
  // The client asked for the connection to end after this exchange.
  bool wants_close() const;
};

// Heads larger than this are refused; so are more than kMaxHeaders header lines.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr size_t kMaxHeaders = 100;

enum class HeadStatus { incomplete, complete, invalid, too_large };

struct HeadParse {
  HeadStatus status = HeadStatus::incomplete;
  HttpHead head;
  size_t size = 0;  // bytes of the head, its blank line included
};

// Reads one request head from the front of `buffer`. Lines may end in CRLF or LF.
HeadParse parse_head(std::string_view buffer);

struct BodyFraming {
  enum Kind { none, content_length, chunked } kind = none;
  uint64_t length = 0;
};

// How the body after `head` is delimited; fails for conflicting or unreadable framing.
Result<BodyFraming> body_framing(const HttpHead& head);

// Decodes a chunked body incrementally, keeping at most `limit` bytes of it.
class ChunkedBody {
 public:
  enum class Step { more, done, invalid, too_large };

  explicit ChunkedBody(size_t limit) : limit_(limit) {}

  // Takes bytes from the front of `input` and tells how many it used.
  Step feed(std::string_view input, size_t& used);
  std::string& body() { return body_; }
  const std::string& error() const { return error_; }

 private:
  enum class Phase { size_line, data, data_end, trailers };
  Step fail_with(std::string message);

  size_t limit_;
  Phase phase_ = Phase::size_line;
  uint64_t remaining_ = 0;
  std::string body_;
  std::string error_;
};

// The members of an application/x-www-form-urlencoded query, percent-decoded ("+" is a
// space), in their order. Text that is not UTF-8 after decoding is made lossy.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // content-length is added when the response is written
  std::string body;
};

// A plain-text answer, as the server's refusals are.
HttpResponse text_response(int status, std::string body);

// The bytes of a response. A HEAD answer keeps its headers (content-length included) and
// drops the body.
std::string serialize_response(const HttpResponse& response, bool head_only, bool close);

// The head of a streamed answer: chunked for HTTP/1.1, ended by closing for HTTP/1.0.
std::string serialize_stream_head(const HttpResponse& response, bool chunked);

// One piece of a chunked body.
std::string chunk(std::string_view bytes);

std::string_view reason_phrase(int status);

}  // namespace velto::fennix
