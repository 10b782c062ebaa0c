/*
 * Turns a streamed reply into token chunks closed by one final chunk. The frame rule decides
 * whether a line is noise, a payload or the end mark, and the caller's event rule decides what a
 * payload adds and whether to stop. Tokens carry just their own piece, while the text gathered
 * across the loop goes out whole with the done chunk.
 */
#include "providers/stream_pump.hpp"

#include <optional>

#include "base/text.hpp"

namespace velto {
namespace {

enum class Framed { skip, payload, done };

// Applies the line rule; on `payload` the JSON text is left in `payload`.
Framed frame(LineRule rule, const std::string& line, std::string& payload) {
  std::string trimmed = text::trim(line);
  switch (rule) {
    case LineRule::cloud_sse:
      if (!text::starts_with(trimmed, "data:")) return Framed::skip;
      payload = text::trim(std::string_view(trimmed).substr(5));
      if (payload.empty()) return Framed::skip;
      return payload == "[DONE]" ? Framed::done : Framed::payload;
    case LineRule::local_sse:
      // Stricter than the cloud rule: "data:{}" is skipped here for want of the space, while the
      // cloud rule accepts it.
      if (!text::starts_with(trimmed, "data: ")) return Framed::skip;
      payload = trimmed.substr(6);
      return payload == "[DONE]" ? Framed::done : Framed::payload;
    case LineRule::ndjson:
      if (trimmed.empty()) return Framed::skip;
      payload = std::move(trimmed);
      return Framed::payload;
  }
  return Framed::skip;
}

}  // namespace

void pump_stream(http::ChunkSource& body, LineRule rule, const EventRule& on_event, const ChunkSink& sink,
                 size_t max_line) {
  http::BodyLines lines(body, max_line);
  std::string full;
  std::string payload;
  for (;;) {
    http::LineRead read = lines.next();
    switch (read.state) {
      // A body that ends without an end mark still counts as a complete answer, which is how an
      // ndjson stream can finish.
      case http::LineState::end: sink(StreamChunk::done(full)); return;
      case http::LineState::cancelled: sink(StreamChunk::aborted()); return;
      case http::LineState::failed: sink(StreamChunk::error("stream error: " + read.text)); return;
      case http::LineState::line: break;
    }
    Framed framed = frame(rule, read.text, payload);
    if (framed == Framed::skip) continue;
    if (framed == Framed::done) {
      sink(StreamChunk::done(full));
      return;
    }
    json event = parse_json_or_discarded(payload);
    // A payload that is not valid JSON is dropped and reading goes on.
    if (event.is_discarded()) continue;
    EventVerdict verdict = on_event(event);
    // The piece is sent before the stop is examined, so an event that both carries text and ends
    // the answer loses nothing.
    if (!verdict.piece.empty()) {
      full += verdict.piece;
      sink(StreamChunk::token(std::move(verdict.piece)));
    }
    if (verdict.stop == EventVerdict::Stop::end) {
      sink(StreamChunk::done(full));
      return;
    }
    if (verdict.stop == EventVerdict::Stop::fail) {
      sink(StreamChunk::error(std::move(verdict.message)));
      return;
    }
  }
}

}  // namespace velto
