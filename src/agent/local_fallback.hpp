// When a turn cannot be served by the run's provider, the agent keeps going on a local
// model: a llama.cpp server and/or the local runtime, as ZADORUZA_LOCAL_INFERENCE_BACKEND
// chooses ("llamacpp" pinned, "quarnex" alone, anything else both in that order).
#pragma once

#include <string>

#include "agent/chat_turn.hpp"

namespace velto {

enum class LocalBackend { auto_chain, llamacpp, quarnex };

LocalBackend local_fallback_backend();

// The llama.cpp chat endpoint: LOCAL_INFERENCE_URL (else port 11434 on loopback), ending in
// "/v1/chat/completions".
std::string llamacpp_fallback_url();

// Announces the switch in the agent's stream and answers the turn locally; the error names
// every attempt that failed. A run on the local runtime itself has no fallback: its error
// comes back unchanged. The runtime attempt posts to `local_base_url` (the run's local
// runtime), whatever base the failed turn used.
Result<AgentTurnReply> local_fallback_chat(const ChatTurnRequest& request, const std::string& error,
                                           const std::string& local_base_url);

}  // namespace velto
