/*
 * Turns a chat request into Gemini's generateContent form and reads the streamed answer's events.
 * System texts are split off with the helper shared with the Anthropic dialect, and the other
 * turns become contents made of parts. The key travels in the URL and not in a header, so the URL
 * itself is confidential. post_and_stream does the sending and applies gemini_event to the answer.
 */
#include "providers/gemini.hpp"

#include "base/env.hpp"
#include "providers/anthropic.hpp"
#include "providers/cloud_request.hpp"

namespace velto {

json gemini_contents(const std::vector<const ChatMessage*>& messages) {
  json out = json::array();
  for (const ChatMessage* message : messages) {
    // The innermost braces form the pair, the next the object, the outer ones the array's element
    // list; the text part is there even when the text is empty.
    json parts = json::array({{{"text", message->content}}});
    for (const auto& image : message->images) {
      parts.push_back({{"inlineData", {{"mimeType", image.mime}, {"data", image.b64}}}});
    }
    out.push_back({{"role", message->role == "assistant" ? "model" : "user"}, {"parts", std::move(parts)}});
  }
  return out;
}

json gemini_body(const ChatRequest& request) {
  SplitMessages split = split_system_messages(request.messages);
  json config = {{"maxOutputTokens", request.max_tokens}, {"temperature", temperature_json(request.temperature)}};
  if (auto level = gemini_thinking_level(request.model)) config["thinkingConfig"] = {{"thinkingLevel", *level}};
  json body = {{"contents", gemini_contents(split.others)}, {"generationConfig", std::move(config)}};
  // Unlike the Anthropic body, this one leaves the system field out when there is no system text.
  if (!split.system.empty()) body["system_instruction"] = {{"parts", json::array({{{"text", split.system}}})}};
  return body;
}

std::string gemini_base() {
  std::string base = env::get("ZADORUZA_GEMINI_BASE")
                         .value_or(env::get("GEMINI_BASE_URL")
                                       .value_or(kGeminiModelsBase));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string gemini_stream_url(const std::string& model, const std::string& key) {
  return gemini_base() + "/" + model + ":streamGenerateContent?alt=sse&key=" + key;
}

EventVerdict gemini_event(const json& event) {
  if (!event.is_object()) return EventVerdict::ignore();
  if (auto error = event.find("error"); error != event.end() && error->is_object()) {
    auto message = error->find("message");
    // An error object without a string message falls through and is treated like an ordinary
    // event.
    if (message != error->end() && message->is_string()) return EventVerdict::fail(message->get<std::string>());
  }
  auto candidates = event.find("candidates");
  if (candidates == event.end() || !candidates->is_array() || candidates->empty()) return EventVerdict::ignore();
  // Only the first candidate is read.
  const json& first = (*candidates)[0];
  if (!first.is_object()) return EventVerdict::ignore();
  auto content = first.find("content");
  if (content == first.end() || !content->is_object()) return EventVerdict::ignore();
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return EventVerdict::ignore();
  // Parts "Hel" and "lo" become one piece, "Hello"; parts without a string text are skipped.
  std::string text;
  for (const auto& part : *parts) {
    if (!part.is_object()) continue;
    auto piece = part.find("text");
    if (piece != part.end() && piece->is_string()) text += piece->get_ref<const std::string&>();
  }
  return EventVerdict::piece_of(std::move(text));
}

void stream_gemini(const ChatRequest& request) {
  auto key = present_key(request);
  if (!key) {
    send_chunk(request, StreamChunk::error(missing_key_message(ProviderKind::gemini)), std::nullopt);
    return;
  }
  CloudCall call;
  call.url = gemini_stream_url(request.model, *key);
  call.body = dump_compact(gemini_body(request));
  call.secret = key;
  call.on_event = gemini_event;
  post_and_stream(request, provider_label(ProviderKind::gemini), call);
}

}  // namespace velto
