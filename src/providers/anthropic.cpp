/*
 * Turns a chat request into Anthropic's messages form and reads the streamed answer's events.
 * System texts are taken out of the turns first, since they travel in a body field of their own,
 * and the other turns are converted in order. Body, headers and event rule then go to
 * post_and_stream, which reports the outcome on the request's channel.
 */
#include "providers/anthropic.hpp"

#include "providers/cloud_request.hpp"

namespace velto {
namespace {

// A missing member, a non-string and a non-object all give an empty string, so has_string is the
// way to tell absent from empty.
std::string string_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool has_string(const json& object, const char* name) {
  if (!object.is_object()) return false;
  auto found = object.find(name);
  return found != object.end() && found->is_string();
}

}  // namespace

// The pointers in others refer into messages, so that vector must outlive the result and stay
// unchanged.
SplitMessages split_system_messages(const std::vector<ChatMessage>& messages) {
  SplitMessages out;
  for (const auto& message : messages) {
    if (message.role != "system") {
      out.others.push_back(&message);
      continue;
    }
    // Contents "A" and "B" give "A\n\nB"; empty texts at the start add no separator, because the
    // joined text is still empty then.
    if (!out.system.empty()) out.system += "\n\n";
    out.system += message.content;
  }
  return out;
}

json anthropic_messages(const std::vector<const ChatMessage*>& messages) {
  json out = json::array();
  for (const ChatMessage* message : messages) {
    json item = {{"role", message->role == "assistant" ? "assistant" : "user"}};
    if (message->images.empty()) {
      item["content"] = message->content;
    } else {
      json parts = json::array();
      for (const auto& image : message->images) {
        parts.push_back(
            {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", image.mime}, {"data", image.b64}}}});
      }
      parts.push_back({{"type", "text"}, {"text", message->content}});
      item["content"] = std::move(parts);
    }
    out.push_back(std::move(item));
  }
  return out;
}

json anthropic_body(const ChatRequest& request) {
  SplitMessages split = split_system_messages(request.messages);
  return {{"max_tokens", request.max_tokens},
          {"messages", anthropic_messages(split.others)},
          {"model", request.model},
          {"stream", true},
          {"system", split.system}};
}

EventVerdict anthropic_event(const json& event) {
  if (!has_string(event, "type")) return EventVerdict::ignore();
  // Indexing a const object needs the key to exist, which the has_string test above ensures.
  const std::string type = event["type"].get<std::string>();
  if (type == "content_block_delta") {
    auto delta = event.find("delta");
    // Deltas of other types carry no answer text and must not reach the user as pieces.
    if (delta == event.end() || string_member(*delta, "type") != "text_delta") return EventVerdict::ignore();
    return EventVerdict::piece_of(string_member(*delta, "text"));
  }
  if (type == "message_stop") return EventVerdict::end();
  if (type == "error") {
    auto error = event.find("error");
    if (error != event.end() && has_string(*error, "message")) return EventVerdict::fail(string_member(*error, "message"));
    return EventVerdict::fail("unknown Anthropic stream error");
  }
  return EventVerdict::ignore();
}

void stream_anthropic(const ChatRequest& request) {
  auto key = present_key(request);
  if (!key) {
    send_chunk(request, StreamChunk::error(missing_key_message(ProviderKind::anthropic)), std::nullopt);
    return;
  }
  CloudCall call;
  call.url = anthropic_messages_url();
  call.headers = {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}};
  call.body = dump_compact(anthropic_body(request));
  // Naming the key here makes post_and_stream check the channel before sending and strip the key
  // from error messages.
  call.secret = key;
  call.on_event = anthropic_event;
  post_and_stream(request, provider_label(ProviderKind::anthropic), call);
}

}  // namespace velto
