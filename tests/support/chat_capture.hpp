// Runs one streamed chat to its end on the calling thread and renders what its channel
// carried: "T:piece", "D:full answer", "A" (aborted), "E:message".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model_access/stream_chat.hpp"

namespace velto::testing {

inline std::string render_chunk(const StreamChunk& chunk) {
  static const char* const kTags[] = {"T:", "D:", "A", "E:"};
  return kTags[static_cast<int>(chunk.kind)] + chunk.text;
}

inline std::vector<std::string> drain(ChunkChannel& channel) {
  std::vector<std::string> out;
  while (auto chunk = channel.receive()) out.push_back(render_chunk(*chunk));
  return out;
}

inline ChatRequest chat_request(ProviderKind kind, std::optional<std::string> key = std::nullopt) {
  ChatRequest request;
  request.model = "test-model";
  request.messages = {{"system", "Be brief.", {}}, {"user", "Hi", {}}};
  request.api_key = std::move(key);
  request.temperature = 0.7f;
  request.max_tokens = 100;
  request.num_ctx = 4096;
  request.provider = kind;
  request.cancel = CancellationToken::make();
  request.chunks = std::make_shared<ChunkChannel>();
  return request;
}

inline std::vector<std::string> run_chat(ChatRequest request) {
  auto channel = request.chunks;
  stream_chat_task(std::move(request));
  return drain(*channel);
}

// Cancels the token once the stream has run for `delay`, from another thread.
inline std::vector<std::string> run_chat_cancelled_after(ChatRequest request, std::chrono::milliseconds delay) {
  auto token = request.cancel;
  std::thread canceller([token, delay] {
    std::this_thread::sleep_for(delay);
    token->cancel();
  });
  auto out = run_chat(std::move(request));
  canceller.join();
  return out;
}

}  // namespace velto::testing
