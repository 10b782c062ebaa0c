/*
 * Hands a chat request to the streaming function for its provider kind. The task form adds the
 * ending: a standard exception becomes an error chunk, and the channel is closed after it.
 */
#include "model_access/stream_chat.hpp"

#include <exception>

#include "providers/anthropic.hpp"
#include "providers/cloud_request.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"
#include "quarnex_client/local_chat.hpp"

namespace velto {

void stream_chat(const ChatRequest& request) {
  switch (request.provider) {
    case ProviderKind::quarnex: return stream_local(request);
    case ProviderKind::anthropic: return stream_anthropic(request);
    case ProviderKind::gemini: return stream_gemini(request);
    // Every kind not named above is taken to speak the OpenAI dialect, including one added to the
    // enum later.
    default: return stream_openai_compatible(request, provider_label(request.provider));
  }
}

void stream_chat_task(ChatRequest request) {
  try {
    stream_chat(request);
  } catch (const std::exception& e) {
    // Nothing may leave the task without its final chunk.
    send_chunk(request, StreamChunk::error(std::string("internal error: ") + e.what()), request.api_key);
  }
  // Must stay last, after the catch block has had its chance to send the error chunk.
  request.chunks->close();
}

}  // namespace velto
