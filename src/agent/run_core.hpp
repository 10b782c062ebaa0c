// One agent run from its arguments to its last event: the concurrency permit, the
// retrieval step and, in chat mode, one streamed answer forwarded as "agent-token" events.
#pragma once

#include <string>
#include <vector>

#include "agent/run_args.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "providers/chat.hpp"

namespace velto {

class App;
struct AppConfig;
struct AppState;

inline constexpr const char* kAgentModeUnavailable = "agent mode is not available in this build";

// Streamed text reaches the interface in pieces of at least this many bytes.
inline constexpr size_t kTokenBatchBytes = 24;

Status run_agent_core(App& app, AppState& state, const RunAgentArgs& args, const CancelToken& cancel);

// The system message, the history turns, then the user's working prompt with the images.
std::vector<ChatMessage> chat_messages(const RunAgentArgs& args, const std::string& working_prompt);

// The run's own key for the provider kind when it is not blank, else the key saved in
// Settings for the kind (account "default"), else the configured one.
std::optional<std::string> run_api_key(const RunAgentArgs& args, const AppConfig& config, ProviderKind kind);

}  // namespace velto
