// The reading loop every streamed answer goes through: the body is decoded as one lossy
// UTF-8 stream, split into lines, each line framed by one of three rules, its payload
// parsed as JSON and handed to the dialect's event rule.
#pragma once

#include <functional>
#include <string>

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "providers/chat.hpp"

namespace velto {

enum class LineRule {
  cloud_sse,  // "data:" then the trimmed payload; "[DONE]" ends the answer
  local_sse,  // "data: " with one space, the rest untrimmed; "[DONE]" ends the answer
  ndjson,     // every non-blank line is one JSON object
};

// What one event contributes: a piece of text (possibly empty), and whether it ends the answer.
struct EventVerdict {
  enum class Stop { go_on, end, fail };
  std::string piece;
  Stop stop = Stop::go_on;
  std::string message;  // with `fail`

  static EventVerdict piece_of(std::string text) { return {std::move(text), Stop::go_on, {}}; }
  static EventVerdict ignore() { return {}; }
  static EventVerdict end() { return {{}, Stop::end, {}}; }
  static EventVerdict fail(std::string message) { return {{}, Stop::fail, std::move(message)}; }
};

using EventRule = std::function<EventVerdict(const json& event)>;
using ChunkSink = std::function<void(StreamChunk)>;

// Reads `body` to its end, sending Token pieces and then exactly one of Done (the full text),
// Aborted (the body reported cancellation) or Error ("stream error: " and the cause).
void pump_stream(http::ChunkSource& body, LineRule rule, const EventRule& on_event, const ChunkSink& sink,
                 size_t max_line = http::BodyLines::kDefaultMaxLine);

}  // namespace velto
