// Feeds arbitrary bodies, cut into arbitrary pieces, through the stream pump under each of
// its three line rules and every dialect's event rule. The stream must end with exactly one
// final chunk, and a Done must repeat the pieces sent before it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"
#include "providers/stream_pump.hpp"
#include "quarnex_client/local_chat.hpp"

namespace {

class PiecesBody : public velto::http::ChunkSource {
 public:
  PiecesBody(std::vector<std::string> pieces, velto::http::ReadState ending)
      : pieces_(std::move(pieces)), ending_(ending) {}
  velto::http::BodyChunk next_chunk() override {
    if (next_ < pieces_.size()) return {velto::http::ReadState::data, pieces_[next_++], {}};
    return {ending_, {}, "reset"};
  }

 private:
  std::vector<std::string> pieces_;
  velto::http::ReadState ending_;
  size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint8_t cut = data[1];
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);

  // Pieces of 1 to 16 bytes, the lengths drawn from the cut byte.
  std::vector<std::string> pieces;
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    size_t take = 1 + ((cut >> (i % 4)) + i) % 16;
    pieces.push_back(body.substr(at, take));
    at += take;
  }

  using velto::EventRule;
  using velto::LineRule;
  LineRule rule = LineRule::cloud_sse;
  EventRule on_event = velto::openai_event;
  switch (mode % 5) {
    case 1: on_event = velto::anthropic_event; break;
    case 2: on_event = velto::gemini_event; break;
    case 3:
      rule = LineRule::local_sse;
      on_event = velto::local_native_event;
      break;
    case 4:
      rule = LineRule::ndjson;
      on_event = velto::local_compat_event;
      break;
    default: break;
  }
  const velto::http::ReadState endings[] = {velto::http::ReadState::end, velto::http::ReadState::failed,
                                            velto::http::ReadState::cancelled};
  PiecesBody source(std::move(pieces), endings[(mode / 5) % 3]);
  const size_t max_line = (mode & 0x80) ? 64 : velto::http::BodyLines::kDefaultMaxLine;

  std::string streamed;
  int finals = 0;
  velto::pump_stream(
      source, rule, on_event,
      [&](velto::StreamChunk chunk) {
        if (finals != 0) abort();  // nothing may follow the final chunk
        if (chunk.kind == velto::StreamChunk::Kind::token) {
          if (chunk.text.empty()) abort();
          streamed += chunk.text;
          return;
        }
        ++finals;
        if (chunk.kind == velto::StreamChunk::Kind::done && chunk.text != streamed) abort();
      },
      max_line);
  if (finals != 1) abort();
  return 0;
}
