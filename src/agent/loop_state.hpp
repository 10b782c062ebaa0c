// What one agent loop call owns while it runs, shared by the loop's steps: the transcript,
// the tool list, the repeat counters and the executor's context for this agent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/agent_loop.hpp"
#include "agent/conversation.hpp"
#include "agent/tool_context.hpp"

namespace velto {

struct LoopState {
  LoopState(const AgentLoopArgs& args, ToolContext tool_context)
      : args(args), tool_context(std::move(tool_context)) {}

  const AgentLoopArgs& args;
  std::string workspace;  // trimmed
  std::string turn_url;   // the base URL of every turn: the Gemini base for Gemini, else the chat URL
  std::vector<json> tools;
  std::vector<AgentMessage> messages;
  std::string final_text;
  std::map<std::string, uint64_t> repeats;  // "{name}|{arguments}" -> calls so far
  ToolContext tool_context;
  bool edited_this_step = false;

  const App& app() const { return *args.app; }
  bool cancelled() const { return args.cancel && args.cancel->is_cancelled(); }
};

// Emits one progress text of this agent as "agent-token".
void loop_token(const LoopState& state, const std::string& text);

}  // namespace velto
