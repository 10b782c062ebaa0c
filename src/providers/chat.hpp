// The records of one streamed chat.
//
// A caller fills a ChatRequest, keeps the receiving end of its channel and spawns
// stream_chat_task (model_access/stream_chat.hpp); it then receives Token pieces and exactly
// one final chunk (Done, Aborted or Error), after which the channel is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "providers/provider_table.hpp"

namespace velto {

// An image attachment: its media type and its bytes in standard Base64 (no data-URL prefix).
struct ImageData {
  std::string mime;
  std::string b64;
};

// One earlier turn of the conversation; any role text is accepted.
struct HistoryTurn {
  std::string role;
  std::string content;
};

// From an object with both keys or an array of the two strings in field order; the
// failure is the argument reader's reason text.
Result<ImageData> decode_image_data(const json& value);
Result<HistoryTurn> decode_history_turn(const json& value);

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"; each dialect maps roles itself
  std::string content;
  std::vector<ImageData> images;
};

struct StreamChunk {
  enum class Kind : uint8_t { token = 0, done = 1, aborted = 2, error = 3 };
  Kind kind = Kind::token;
  std::string text;  // the piece, the full answer, or the message; empty when aborted

  static StreamChunk token(std::string piece) { return {Kind::token, std::move(piece)}; }
  static StreamChunk done(std::string full) { return {Kind::done, std::move(full)}; }
  static StreamChunk aborted() { return {Kind::aborted, {}}; }
  static StreamChunk error(std::string message) { return {Kind::error, std::move(message)}; }
  bool is_final() const { return kind != Kind::token; }
};

using ChunkChannel = Channel<StreamChunk>;

struct ChatRequest {
  std::string model;
  std::string local_base_url;
  std::vector<ChatMessage> messages;
  std::optional<std::string> api_key;  // present when set and not empty
  float temperature = 0.15f;
  uint32_t num_ctx = 8192;
  uint32_t max_tokens = 8192;
  ProviderKind provider = ProviderKind::quarnex;
  CancelToken cancel;
  std::shared_ptr<ChunkChannel> chunks;
};

}  // namespace velto
