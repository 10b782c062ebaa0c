/*
 * Sends one HTTP request and turns the answer into parsed JSON or a labelled failure text. The
 * checks run in a fixed order: cancellation, transport, status, body, then syntax, so the body is
 * parsed only after a success status.
 */
#include "agent/request_text.hpp"

#include <string>

namespace velto {

Result<json> send_request_text(const http::Client& client, const http::Request& request, std::string_view label,
                               const CancelToken& cancel) {
  std::string prefix(label);
  http::Sent sent = client.send(request, cancel);
  // Tested before the missing response, so that a cancellation is reported under its own text and
  // not as a transport error.
  if (sent.cancelled) return fail(prefix + ": request cancelled");
  if (!sent.response) return fail(prefix + ": " + sent.error);
  http::Response& response = *sent.response;
  if (!response.is_success()) {
    // An unreadable body is shown as empty, the status still says what happened.
    http::BodyText excerpt = response.read_excerpt();
    std::string text = excerpt.state == http::ReadState::end ? excerpt.text : std::string();
    return fail(prefix + " " + http::status_text(response.status()) + ": " + text);
  }
  http::BodyText body = response.read_text(kMaxReplyBytes);
  if (body.state == http::ReadState::cancelled) return fail(prefix + ": request cancelled");
  if (body.state == http::ReadState::failed) return fail(prefix + ": " + body.error);
  auto parsed = parse_json(body.text);
  if (!parsed) return fail(prefix + " parse: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace velto
