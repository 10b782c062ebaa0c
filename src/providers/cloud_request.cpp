/*
 * Carries one prepared cloud call from key check to streamed answer. A dialect looks up its key,
 * builds the call and passes it to post_and_stream, which tests the channel, posts the body,
 * checks the status and lets the pump read the events. Everything it reports passes through
 * send_chunk, so error texts are redacted in one place.
 */
#include "providers/cloud_request.hpp"

#include <cmath>

#include "providers/key_guard.hpp"

namespace velto {

std::optional<std::string> present_key(const ChatRequest& request) {
  if (request.api_key && !request.api_key->empty()) return request.api_key;
  return std::nullopt;
}

std::string missing_key_message(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::anthropic:
      return "Anthropic API key not set \u2014 export ANTHROPIC_API_KEY before launching ZadorUZA.";
    case ProviderKind::gemini:
      return "Gemini API key not set \u2014 export GEMINI_API_KEY (or GOOGLE_API_KEY) before launching ZadorUZA.";
    default: break;
  }
  // Kinds without a case of their own below, OpenAI among them, keep this variable name.
  const char* variable = "OPENAI_API_KEY";
  switch (kind) {
    case ProviderKind::xai: variable = "XAI_API_KEY"; break;
    case ProviderKind::openrouter: variable = "OPENROUTER_API_KEY"; break;
    case ProviderKind::mistral: variable = "MISTRAL_API_KEY"; break;
    case ProviderKind::groq: variable = "GROQ_API_KEY"; break;
    default: break;
  }
  return std::string(provider_label(kind)) + " API key not set \u2014 export " + variable +
         " before launching ZadorUZA.";
}

json temperature_json(float temperature) {
  // JSON has no notation for NaN or infinity, hence null.
  if (!std::isfinite(temperature)) return nullptr;
  return widen_float(temperature);
}

void send_chunk(const ChatRequest& request, StreamChunk chunk, const std::optional<std::string>& secret) {
  // Runs even without a secret, because redact_key also blanks "key=" values; other kinds of chunk
  // keep their text.
  if (chunk.kind == StreamChunk::Kind::error) chunk.text = redact_key(chunk.text, secret);
  request.chunks->send(std::move(chunk));
}

void post_and_stream(const ChatRequest& request, const char* label, const CloudCall& call) {
  auto send = [&](StreamChunk chunk) { send_chunk(request, std::move(chunk), call.secret); };
  // Must come before the request, or the key would already have left; a call without a key may use
  // any channel.
  if (call.secret) {
    if (auto refusal = key_channel_refusal(call.url)) {
      send(StreamChunk::error("Cannot reach " + std::string(label) + ": " + *refusal));
      return;
    }
  }
  auto sent = shared_http_client().send(http::Request::post_json(call.url, call.body, call.headers), request.cancel);
  // Tested before the missing response, so that a cancel is not reported as an unreachable
  // provider.
  if (sent.cancelled) return send(StreamChunk::aborted());
  if (!sent.response) return send(StreamChunk::error("Cannot reach " + std::string(label) + ": " + sent.error));
  http::Response& response = *sent.response;
  if (!response.is_success()) {
    auto body = response.read_excerpt();
    if (body.state == http::ReadState::cancelled) return send(StreamChunk::aborted());
    // An excerpt that did not read to its end is dropped, leaving the message with the status
    // alone.
    std::string text = body.state == http::ReadState::end ? body.text : std::string();
    return send(StreamChunk::error(std::string(label) + " returned " + http::status_text(response.status()) + ": " +
                                   text));
  }
  pump_stream(response, LineRule::cloud_sse, call.on_event, send);
}

}  // namespace velto
