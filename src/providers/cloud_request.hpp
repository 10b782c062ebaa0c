// What the cloud and OpenAI-compatible dialects share: the key rule and the
// request-and-status flow that posts a body and streams the answer through the pump.
#pragma once

#include <optional>
#include <string>

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "providers/chat.hpp"
#include "providers/stream_pump.hpp"

namespace velto {

// The request's key when it is set and not empty (no trimming).
std::optional<std::string> present_key(const ChatRequest& request);

// "<label> API key not set — export <VARIABLE> before launching ZadorUZA." for kinds 4 to 10.
std::string missing_key_message(ProviderKind kind);

// A 32-bit temperature widened to 64 bits; null when it is not finite.
json temperature_json(float temperature);

struct CloudCall {
  std::string url;
  http::Headers headers;
  std::string body;
  std::optional<std::string> secret;  // the key: gates the channel and is kept out of messages
  EventRule on_event;
};

// Posts the body as JSON and streams a 2xx answer with the cloud SSE rule. Failures read
// "Cannot reach <label>: <cause>" or "<label> returned <status>: <body>"; a cancel in any
// phase ends the request as Aborted.
void post_and_stream(const ChatRequest& request, const char* label, const CloudCall& call);

// Sends the chunk on the request's channel, with the key taken out of an error message.
void send_chunk(const ChatRequest& request, StreamChunk chunk, const std::optional<std::string>& secret);

}  // namespace velto
