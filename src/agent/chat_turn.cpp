#include "agent/chat_turn.hpp"

#include "agent/turn_formats.hpp"
#include "providers/key_guard.hpp"

namespace velto {

std::string member_text(const json& object, const char* name) {
  const json* found = member_of(object, name);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

const json* member_of(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

json arguments_or_empty(const json* value) {
  if (value == nullptr || value->is_null()) return json::object();
  return *value;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<json> send_turn_request(const http::Request& request, const std::string& label, const CancelToken& cancel,
                               const std::optional<std::string>& secret) {
  auto hidden = [&](const std::string& text) { return fail(redact_key(text, secret)); };
  if (secret && !secret->empty()) {
    if (auto refusal = key_channel_refusal(request.url)) return fail(label + ": " + *refusal);
  }
  auto sent = shared_http_client().send(request, cancel);
  if (sent.cancelled) return fail(label + ": cancelled");
  if (!sent.response) return hidden(label + ": " + sent.error);
  http::Response& response = *sent.response;
  http::BodyText body = response.read_text();
  if (body.state == http::ReadState::cancelled) return fail(label + ": cancelled");
  if (!response.is_success()) {
    std::string text = body.state == http::ReadState::end ? body.text : std::string();
    return hidden(label + " " + http::status_text(response.status()) + ": " + text);
  }
  if (body.state == http::ReadState::failed) return hidden(label + ": " + body.error);
  auto parsed = parse_json(body.text);
  if (!parsed) return hidden(label + " parse: " + parsed.error());
  return parsed;
}

Result<AgentTurnReply> chat_turn(const ChatTurnRequest& request) {
  switch (request.kind) {
    case ProviderKind::gemini: return gemini_turn(request);
    case ProviderKind::anthropic: return anthropic_turn(request);
    case ProviderKind::quarnex: return native_turn(request);
    default: return openai_turn(request);
  }
}

}  // namespace velto
