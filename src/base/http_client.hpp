// The HTTP client of every outgoing request: one libcurl easy handle on its own multi
// handle per request, driven on the calling thread. A cancellation token wakes the driver
// through curl_multi_wakeup, so a cancel lands within milliseconds whether the request is
// connecting, waiting for the response head or reading the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/tasks.hpp"
#include "base/utf8_stream.hpp"

namespace velto::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::chrono::milliseconds total_timeout{0};    // 0: no limit on the whole exchange
  bool follow_redirects = false;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;

  static Request get(std::string url);
  // POST with the body as application/json.
  static Request post_json(std::string url, std::string body, Headers headers = {});
};

// "404 Not Found"; a code without a standard reason phrase reads "599 <unknown status code>".
std::string status_text(long code);

enum class ReadState { data, end, failed, cancelled };

struct BodyChunk {
  ReadState state = ReadState::end;
  std::string bytes;  // with `data`
  std::string error;  // with `failed`
};

// Anything that yields a body piece by piece: a live response, or a script in a test.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Blocks until the next piece, the end, a failure or cancellation.
  virtual BodyChunk next_chunk() = 0;
};

struct BodyText {
  ReadState state = ReadState::end;  // end, failed or cancelled
  std::string text;                  // lossy UTF-8 of the bytes read
  std::string error;
};

// How much of an error body is quoted in a message.
inline constexpr size_t kQuotedBodyLimit = 64 * 1024;

// "4 MiB", "64 KiB" or "1000 bytes": a size limit as a person reads it.
std::string size_text(size_t bytes);

class Transfer;

class Response : public ChunkSource {
 public:
  explicit Response(std::unique_ptr<Transfer> transfer);
  ~Response() override;

  long status() const;
  bool is_success() const { return status() >= 200 && status() <= 299; }
  const Headers& headers() const;
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;

  BodyChunk next_chunk() override;
  // The rest of the body as text when it holds at most `limit` bytes. Reading stops at the
  // first piece past the limit: the read then fails with "reply body exceeds <limit>" and
  // keeps nothing, so a peer never makes us hold more than the job needs.
  BodyText read_text(size_t limit);
  // The start of the rest of the body, to quote in an error text: at most `limit` bytes (cut
  // at a character boundary) and, when the body is longer, a note of how much was left out.
  // What lies past the limit is never read.
  BodyText read_excerpt(size_t limit = kQuotedBodyLimit);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// The outcome of sending: a response whose head has arrived, a cancellation, or the
// transport failure's text (resolution, connection, time-out, TLS, malformed URL).
struct Sent {
  std::unique_ptr<Response> response;
  bool cancelled = false;
  std::string error;
};

class Client {
 public:
  explicit Client(ClientOptions options = {}) : options_(options) {}

  // Blocks until the response head arrives, the request fails or `cancel` fires.
  Sent send(const Request& request, const CancelToken& cancel = nullptr) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

enum class LineState { line, end, failed, cancelled };

struct LineRead {
  LineState state = LineState::end;
  std::string text;  // the line without its line feed, or the failure text
};

// A body as decoded lines: one lossy UTF-8 stream split at line feeds. All lines of one
// piece are handed out before the source is asked (and cancellation seen) again. Text after
// the last line feed is dropped at the end of the body.
class BodyLines {
 public:
  static constexpr size_t kDefaultMaxLine = 32 * 1024 * 1024;

  explicit BodyLines(ChunkSource& source, size_t max_line = kDefaultMaxLine) : source_(source), max_line_(max_line) {}

  LineRead next();

 private:
  ChunkSource& source_;
  size_t max_line_;
  text::Utf8StreamDecoder decoder_;
  text::LineBuffer lines_;
};

// True when the URL is https, or plain http to a loopback host (localhost, 127.0.0.0/8,
// [::1]). Secrets travel only to such URLs.
bool is_private_channel(std::string_view url);

}  // namespace velto::http
