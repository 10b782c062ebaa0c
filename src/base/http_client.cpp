/*
 * Runs HTTP exchanges on libcurl's multi interface so that a cancel token can interrupt a wait.
 * `Client::send` checks the URL, builds a Transfer and drives it until the final response head is
 * in; the Transfer then moves into the Response, whose reads drive it further for the body.
 * libcurl's callbacks fill the status, headers and pending bytes during those drives, on the
 * calling thread. The text and line readers are built on `next_chunk`, so cancellation and late
 * network errors reach them as read states.
 */
#include "base/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "base/text.hpp"

namespace velto::http {
namespace {

// `call_once` makes concurrent first transfers wait until libcurl is initialised.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// WHATWG URL parsing drops leading and trailing C0 controls and spaces; so do we.
std::string_view strip_url(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  return url;
}

struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string error;  // why the URL does not parse; empty when it does
};

// Parsed without guessing a scheme: a URL without one is malformed, not "http".
ParsedUrl parse_url(std::string_view url) {
  ParsedUrl out;
  CURLU* handle = curl_url();
  if (handle == nullptr) {
    out.error = "out of memory";
    return out;
  }
  std::string text(strip_url(url));
  // With flags 0 libcurl demands a scheme, so "example.com/x" is an error here rather than an http
  // URL.
  CURLUcode code = curl_url_set(handle, CURLUPART_URL, text.c_str(), 0);
  char* scheme = nullptr;
  char* host = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0);
  if (code == CURLUE_OK) code = curl_url_get(handle, CURLUPART_HOST, &host, 0);
  if (code == CURLUE_OK) {
    out.scheme = text::ascii_lower(scheme);
    out.host = text::ascii_lower(host);
  } else {
    out.error = curl_url_strerror(code);
  }
  // Either pointer may still be null after a failure; `curl_free` accepts that.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(handle);
  return out;
}

// Expects the form `parse_url` yields: lower case, no port, and IPv6 addresses in brackets.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form.
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
  for (unsigned part : parts) {
    if (part > 255) return false;
  }
  return parts[0] == 127;
}

bool iequals(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

}  // namespace

// Holds the multi handle for the cancellation callback, which may run on another thread
// after the transfer is gone; detach() makes it a no-op from then on.
class Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void wake() {
    std::lock_guard guard(lock_);
    // The wake-up happens under the lock, so `detach` cannot return, and the multi handle cannot
    // be freed, while it is in progress.
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  void detach() {
    std::lock_guard guard(lock_);
    multi_ = nullptr;
  }

 private:
  std::mutex lock_;
  CURLM* multi_;
};

// One exchange, from request to last body byte. libcurl holds pointers to this object and to its
// members, hence no copying, and owners keep it behind a unique_ptr so that its address stays
// fixed. Nothing here is locked: apart from the Waker, it must be used by one thread at a time.
class Transfer {
 public:
  Transfer(const Request& request, const ClientOptions& options, CancelToken cancel);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // `finished` covers success and failure alike; `failed()` tells them apart.
  enum class Drive { ready, finished, cancelled };
  // Runs the exchange until `ready` holds, it ends, or the token fires (checked first).
  Drive drive(const std::function<bool()>& ready);

  bool setup_failed() const { return setup_error_ != CURLE_OK; }
  bool head_complete() const { return head_complete_; }
  bool failed() const { return finished_ && result_ != CURLE_OK; }
  std::string error_text() const;

  long status = 0;
  Headers headers;
  std::string pending;  // body bytes received and not yet handed out

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  void header_line(std::string_view line);
  bool cancelled() const { return cancel_ && cancel_->is_cancelled(); }

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  // libcurl reads this list during the transfer without copying it, so it is freed only after the
  // easy handle.
  curl_slist* header_list_ = nullptr;
  std::string url_;
  std::string body_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  CURLcode setup_error_ = CURLE_OK;
  bool follow_ = false;
  bool head_complete_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  // The Location of the current head, by which `header_line` recognises a redirect that libcurl
  // will follow.
  std::string location_;
  CancelToken cancel_;
  std::shared_ptr<Waker> waker_;
  // The token's registration id; 0 means that no callback is registered.
  uint64_t hook_ = 0;
};

Transfer::Transfer(const Request& request, const ClientOptions& options, CancelToken cancel)
    : url_(strip_url(request.url)), follow_(options.follow_redirects), cancel_(std::move(cancel)) {
  global_init();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) {
    setup_error_ = CURLE_OUT_OF_MEMORY;
    return;
  }
  // Keeps the first failing option's code, so that later failures do not hide the cause.
  auto set = [this](CURLoption option, auto value) {
    CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK && setup_error_ == CURLE_OK) setup_error_ = code;
  };
  set(CURLOPT_ERRORBUFFER, error_buffer_.data());
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, this);
  // For other methods CURLOPT_CUSTOMREQUEST replaces just the word in the request line; a body set
  // below still goes along, as with PUT or PATCH.
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // CURLOPT_POSTFIELDS does not copy, so the body lives in a member that lasts as long as the
  // handle. The explicit size lets it contain zero bytes.
  if (request.body) {
    body_ = *request.body;
    set(CURLOPT_POSTFIELDS, body_.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
  }
  // `curl_slist_append` copies the text, so the temporary string may go.
  for (const auto& [name, value] : request.headers) {
    header_list_ = curl_slist_append(header_list_, (name + ": " + value).c_str());
  }
  // Without this, libcurl waits up to a second for "100 Continue" before a large body.
  header_list_ = curl_slist_append(header_list_, "Expect:");
  set(CURLOPT_HTTPHEADER, header_list_);
  // Leaves before the handle joins the multi handle and before a Waker exists; the destructor
  // copes with both.
  if (setup_error_ != CURLE_OK) return;
  curl_multi_add_handle(multi_, easy_);
  waker_ = std::make_shared<Waker>(multi_);
  if (cancel_) {
    // The callback captures the shared Waker and not `this`, because it may still be running when
    // the Transfer is destroyed.
    hook_ = cancel_->on_cancel([waker = waker_] { waker->wake(); });
  }
}

Transfer::~Transfer() {
  // The order matters: first no new callbacks, then `detach` for one already under way, and only
  // then are the handles freed. The easy handle leaves the multi handle before either is cleaned
  // up.
  if (cancel_ && hook_ != 0) cancel_->remove_callback(hook_);
  if (waker_) waker_->detach();
  if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(header_list_);
}

std::string Transfer::error_text() const {
  CURLcode code = setup_error_ != CURLE_OK ? setup_error_ : result_;
  // libcurl's buffer names details such as the host or port; the generic text for the code serves
  // when it is empty.
  if (error_buffer_[0] != '\0') return std::string(error_buffer_.data());
  return curl_easy_strerror(code);
}

// The order of the three tests is part of the contract. A cancel wins over data already received.
// Ready wins over finished, so when one step delivers the last 10 bytes and ends the transfer, the
// reader gets those bytes first and learns of the end or error on its next call.
Transfer::Drive Transfer::drive(const std::function<bool()>& ready) {
  for (;;) {
    if (cancelled()) return Drive::cancelled;
    if (ready()) return Drive::ready;
    if (finished_) return Drive::finished;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = message->data.result;
      }
    }
    // The step above may have satisfied a condition; going straight back to the tests avoids
    // sleeping in the poll for up to 1000 ms with the answer at hand.
    if (finished_ || ready() || cancelled()) continue;
    // Wakes on socket activity, libcurl's own timers, or curl_multi_wakeup from a cancel.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

// Returning anything but the full size would make libcurl abort the transfer.
size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  return size * count;
}

void Transfer::header_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (text::starts_with(line, "HTTP/")) {
    // A new response head (after 100 Continue or a followed redirect) replaces the last.
    headers.clear();
    location_.clear();
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return;
  }
  // The blank line ends a head, though not necessarily the last one. With following on, a 302 with
  // a Location leaves `head_complete_` false because another head is coming, while a 304 without
  // one completes it. With following off, the 302 itself is the answer.
  if (line.empty()) {
    bool informational = status >= 100 && status < 200;
    bool redirected = follow_ && status >= 300 && status < 400 && !location_.empty();
    if (!informational && !redirected) head_complete_ = true;
    return;
  }
  size_t colon = line.find(':');
  // A line without a colon is no header field and is dropped.
  if (colon == std::string_view::npos) return;
  std::string name(line.substr(0, colon));
  std::string value = text::trim(line.substr(colon + 1));
  if (iequals(name, "location")) location_ = value;
  headers.emplace_back(std::move(name), std::move(value));
}

// Body bytes show that the head is over, whatever `header_line` concluded. They gather in
// `pending` only while `drive` runs, so a reader that stops asking also stops the download from
// being taken in.
size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  transfer->head_complete_ = true;
  transfer->pending.append(data, size * count);
  return size * count;
}

Request Request::get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

Request Request::post_json(std::string url, std::string body, Headers headers) {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Added after the caller's headers without looking for a Content-Type among them.
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

// Sets one of three outcomes: cancelled, error or response. An HTTP error status such as 404 is
// still a response; `error` is for exchanges that produced no complete head.
Sent Client::send(const Request& request, const CancelToken& cancel) const {
  Sent sent;
  if (cancel && cancel->is_cancelled()) {
    sent.cancelled = true;
    return sent;
  }
  // The URL itself is never quoted: a query may carry a key.
  if (auto parsed = parse_url(request.url); !parsed.error.empty()) {
    sent.error = "invalid URL: " + parsed.error;
    return sent;
  }
  auto transfer = std::make_unique<Transfer>(request, options_, cancel);
  if (transfer->setup_failed()) {
    sent.error = transfer->error_text();
    return sent;
  }
  auto drive = transfer->drive([&] { return transfer->head_complete(); });
  // A transfer that fails after its head is complete still yields a response, and the failure
  // appears when the body is read.
  if (drive == Transfer::Drive::cancelled) {
    sent.cancelled = true;
  } else if (!transfer->head_complete() && transfer->failed()) {
    sent.error = transfer->error_text();
  } else {
    sent.response = std::make_unique<Response>(std::move(transfer));
  }
  return sent;
}

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::~Response() = default;

long Response::status() const { return transfer_->status; }
const Headers& Response::headers() const { return transfer_->headers; }

// Names compare without regard to case, and the first match wins; repeated fields such as
// Set-Cookie have to be read through `headers()`.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : transfer_->headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

BodyChunk Response::next_chunk() {
  Transfer& t = *transfer_;
  auto drive = t.drive([&] { return !t.pending.empty(); });
  BodyChunk chunk;
  switch (drive) {
    case Transfer::Drive::cancelled: chunk.state = ReadState::cancelled; break;
    case Transfer::Drive::ready:
      chunk.state = ReadState::data;
      // The swap hands over everything received and leaves `pending` empty, which is what makes
      // the next call wait for more.
      chunk.bytes.swap(t.pending);
      break;
    case Transfer::Drive::finished:
      if (t.failed()) {
        chunk.state = ReadState::failed;
        chunk.error = t.error_text();
      } else {
        chunk.state = ReadState::end;
      }
      break;
  }
  return chunk;
}

namespace {

// The body's bytes up to `limit`; `cut` tells that more came than that (and was not kept).
struct Gathered {
  // Carries the state and error; the callers fill in its text.
  BodyText out;
  // Kept raw until the end, since a character may be split between two chunks.
  std::string bytes;
  bool cut = false;
};

Gathered gather(ChunkSource& source, size_t limit) {
  Gathered gathered;
  for (;;) {
    BodyChunk chunk = source.next_chunk();
    if (chunk.state != ReadState::data) {
      gathered.out.state = chunk.state;
      gathered.out.error = std::move(chunk.error);
      return gathered;
    }
    // The gathered size never exceeds `limit`, so the subtraction cannot wrap, whereas adding the
    // sizes could. With limit 10 and 6 bytes held, a chunk of 4 fits; a chunk of 5 gives up its
    // first 4 bytes and sets `cut`. A body of exactly `limit` bytes is therefore not cut.
    if (chunk.bytes.size() > limit - gathered.bytes.size()) {
      gathered.bytes.append(chunk.bytes, 0, limit - gathered.bytes.size());
      gathered.cut = true;
      gathered.out.state = ReadState::end;
      return gathered;
    }
    gathered.bytes += chunk.bytes;
  }
}

// The length of `bytes` without a character cut off at its end.
size_t whole_characters(std::string_view bytes) {
  // An incomplete character has at most 3 bytes, so looking back 3 is enough. For bytes ending in
  // E2 80, the lead byte E2 is found at back 2 and announces 3 bytes, so 2 are dropped; with E2 80
  // A6 the character is complete and all stay.
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

std::optional<uint64_t> content_length(const Response& response) {
  auto value = response.header("content-length");
  // 19 digits stay below 2^64, so the loop cannot overflow; longer values count as unknown.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  uint64_t length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  return length;
}

}  // namespace

// Uses a larger unit only when it divides evenly: 2097152 gives "2 MiB", but 1536 stays "1536
// bytes".
std::string size_text(size_t bytes) {
  constexpr size_t kKiB = 1024;
  constexpr size_t kMiB = kKiB * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// A body over the limit fails without any text. When the read itself fails or is cancelled, the
// text received so far comes back along with that state.
BodyText Response::read_text(size_t limit) {
  Gathered gathered = gather(*this, limit);
  if (gathered.cut) {
    gathered.out.state = ReadState::failed;
    gathered.out.error = "reply body exceeds " + size_text(limit);
    return std::move(gathered.out);
  }
  gathered.out.text = text::to_utf8_lossy(gathered.bytes);
  return std::move(gathered.out);
}

// Unlike `read_text`, a body over the limit is a success here: the state is `end` and the text
// closes with a note on what is missing.
BodyText Response::read_excerpt(size_t limit) {
  Gathered gathered = gather(*this, limit);
  if (!gathered.cut) {
    gathered.out.text = text::to_utf8_lossy(gathered.bytes);
    return std::move(gathered.out);
  }
  // Trimmed before conversion, so that the cut does not leave a replacement character in front of
  // the note.
  size_t kept = whole_characters(gathered.bytes);
  gathered.out.text = text::to_utf8_lossy(std::string_view(gathered.bytes).substr(0, kept));
  // The rest is not read just to be counted: the announced length says how much, if any.
  auto length = content_length(*this);
  // Counts from the bytes kept, not from the limit: with 100 announced and 9 kept, the note says
  // 91. A missing length, or one not above `kept`, gets the note without a number.
  if (length && *length > kept) {
    gathered.out.text += "\u2026 [" + std::to_string(*length - kept) + " more bytes left out]";
  } else {
    gathered.out.text += "\u2026 [the rest of the body was left out]";
  }
  return std::move(gathered.out);
}

// Lines already buffered are handed out before more is read, so one chunk may serve several calls.
// The limit is tested on the unfinished remainder once no complete line is left, which stops a
// body without line breaks from growing the buffer indefinitely.
LineRead BodyLines::next() {
  for (;;) {
    if (auto line = lines_.next_line()) return {LineState::line, std::move(*line)};
    if (lines_.partial_size() > max_line_) {
      return {LineState::failed, "a line of the body exceeds " + std::to_string(max_line_) + " bytes"};
    }
    BodyChunk chunk = source_.next_chunk();
    switch (chunk.state) {
      case ReadState::data: lines_.append(decoder_.feed(chunk.bytes)); break;
      // A last line without its line break is not handed out.
      case ReadState::end: return {LineState::end, {}};
      case ReadState::failed: return {LineState::failed, std::move(chunk.error)};
      case ReadState::cancelled: return {LineState::cancelled, {}};
    }
  }
}

bool is_private_channel(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed.error.empty()) return false;
  if (parsed.scheme == "https") return true;
  return parsed.scheme == "http" && is_loopback_host(parsed.host);
}

std::string status_text(long code) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [number, phrase] : kPhrases) {
    if (number == code) return std::to_string(code) + " " + phrase;
  }
  // Codes outside the table keep their number: 299 gives "299 <unknown status code>".
  return std::to_string(code) + " <unknown status code>";
}

}  // namespace velto::http
