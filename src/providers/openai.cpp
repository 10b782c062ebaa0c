/*
 * Builds chat-completions requests and reads their streamed events for several vendors and for
 * local servers. The provider kind decides the URL, the name of the token limit, the extra headers
 * and whether a key is required. The finished call goes to post_and_stream, which applies
 * openai_event to the answer.
 */
#include "providers/openai.hpp"

#include "providers/cloud_request.hpp"

namespace velto {
namespace {

// The pointer refers into object and is valid only while that lives; a null result covers both a
// missing member and a non-object.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

json openai_chat_messages(const std::vector<ChatMessage>& messages) {
  json out = json::array();
  for (const auto& message : messages) {
    json item = {{"role", message.role}};
    if (message.images.empty()) {
      item["content"] = message.content;
    } else {
      json parts = json::array({{{"type", "text"}, {"text", message.content}}});
      for (const auto& image : message.images) {
        // A PNG image becomes "data:image/png;base64," followed by its Base64 text.
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:" + image.mime + ";base64," + image.b64}}}});
      }
      item["content"] = std::move(parts);
    }
    out.push_back(std::move(item));
  }
  return out;
}

json openai_chat_body(const ChatRequest& request) {
  const char* limit = request.provider == ProviderKind::openai ? "max_completion_tokens" : "max_tokens";
  return {{limit, request.max_tokens},
          {"messages", openai_chat_messages(request.messages)},
          {"model", request.model},
          {"stream", true},
          {"temperature", temperature_json(request.temperature)}};
}

EventVerdict openai_event(const json& event) {
  if (const json* error = member(event, "error")) {
    const json* message = member(*error, "message");
    // An error without a string message does not fail here; the event is then read for choices
    // like any other.
    if (message && message->is_string()) return EventVerdict::fail(message->get<std::string>());
  }
  const json* choices = member(event, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return EventVerdict::ignore();
  const json* delta = member((*choices)[0], "delta");
  const json* content = delta ? member(*delta, "content") : nullptr;
  // A delta without string content, such as one that names only the role, yields nothing.
  if (content && content->is_string()) return EventVerdict::piece_of(content->get<std::string>());
  return EventVerdict::ignore();
}

void stream_openai_compatible(const ChatRequest& request, const char* label) {
  // These kinds work without a key; any other kind stops below with the missing-key message.
  const bool local = request.provider == ProviderKind::lmstudio || request.provider == ProviderKind::localai ||
                     request.provider == ProviderKind::llamacpp;
  auto key = present_key(request);
  if (!key && !local) {
    send_chunk(request, StreamChunk::error(missing_key_message(request.provider)), std::nullopt);
    return;
  }
  CloudCall call;
  call.url = provider_chat_url(request.provider);
  // Keyless local servers still get a bearer header, with a fixed word in place of a key.
  call.headers = {{"Authorization", "Bearer " + key.value_or("local")}};
  if (request.provider == ProviderKind::openrouter) {
    call.headers.emplace_back("HTTP-Referer", kOpenRouterReferer);
    call.headers.emplace_back("X-Title", kOpenRouterTitle);
  }
  call.body = dump_compact(openai_chat_body(request));
  call.secret = key;  // the "local" placeholder is no secret
  call.on_event = openai_event;
  post_and_stream(request, label, call);
}

}  // namespace velto
