#include "agent/request_text.hpp"

#include <string>

#include "base/text.hpp"

namespace velto {
namespace {

struct Body {
  std::string text;
  std::string error;  // transport failure while reading
};

Body read_body(http::Response& response) {
  std::string bytes;
  for (;;) {
    http::BodyChunk chunk = response.next_chunk();
    switch (chunk.state) {
      case http::ReadState::data:
        bytes += chunk.bytes;
        if (bytes.size() > kMaxReplyBytes) return {{}, "reply larger than " + std::to_string(kMaxReplyBytes) + " bytes"};
        continue;
      case http::ReadState::end: return {text::to_utf8_lossy(bytes), {}};
      case http::ReadState::failed: return {{}, chunk.error};
      case http::ReadState::cancelled: return {{}, "request cancelled"};
    }
  }
}

}  // namespace

Result<json> send_request_text(const http::Client& client, const http::Request& request, std::string_view label,
                               const CancelToken& cancel) {
  std::string prefix(label);
  http::Sent sent = client.send(request, cancel);
  if (sent.cancelled) return fail(prefix + ": request cancelled");
  if (!sent.response) return fail(prefix + ": " + sent.error);
  Body body = read_body(*sent.response);
  if (!sent.response->is_success()) {
    // An unreadable body is shown as empty, the status still says what happened.
    return fail(prefix + " " + http::status_text(sent.response->status()) + ": " + body.text);
  }
  if (!body.error.empty()) return fail(prefix + ": " + body.error);
  auto parsed = parse_json(body.text);
  if (!parsed) return fail(prefix + " parse: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace velto
