/*
 * Sends one model turn to the function for its provider's format, and holds small JSON and URL
 * helpers along with a request sender that guards the key. The default case takes the kinds
 * without a format of their own.
 */
#include "agent/chat_turn.hpp"

#include "agent/request_text.hpp"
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
  if (secret && !secret->empty()) {
    // Asked before anything is sent, so a refused URL never receives the key.
    if (auto refusal = key_channel_refusal(request.url)) return fail(label + ": " + *refusal);
  }
  auto reply = send_request_text(shared_http_client(), request, label, cancel);
  // Error text can echo parts of the request, so the key is removed before the text reaches a
  // status or log.
  if (!reply) return fail(redact_key(reply.error(), secret));
  return reply;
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
