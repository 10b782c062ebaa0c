// The tool-using coding agent: one call runs one agent (a rung of the escalation ladder or a
// sub-agent) from its task to its final answer. It checkpoints the workspace, then repeats
// steps of one model turn and that turn's tool calls until the model answers without tool
// calls, the step limit is reached, the run is cancelled or no model can be reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/tasks.hpp"
#include "providers/chat.hpp"

namespace velto {

class App;
class SwarmBudget;
struct McpClientState;

// How a loop call ended; the ladder moves on after step_limit_with_verify (and errors).
enum class AgentOutcome : uint8_t {
  verified = 0,                // the final answer passed the verify command
  step_limit_with_verify = 1,  // the step limit was reached with a verify command set
  unverified = 2,              // finished without a passing verify
  cancelled = 3,               // the run's cancellation token fired
};

inline constexpr size_t kAgentStepLimit = 20;

struct AgentLoopArgs {
  App* app = nullptr;
  std::string id;  // the event identifier, companion session and checkpoint key
  ProviderKind kind = ProviderKind::quarnex;
  std::string model;
  std::optional<std::string> api_key;
  std::string chat_url;  // the local runtime's base URL (the native format and the fallback)
  std::string system_prompt;
  std::string prompt;
  std::vector<HistoryTurn> history;
  std::vector<ImageData> images;
  std::string workspace;  // as received; the loop trims it
  std::string verify_cmd;
  bool swarm = true;  // the agent may spawn sub-agents
  std::shared_ptr<SwarmBudget> budget;
  std::shared_ptr<const McpClientState> mcp;  // null: no MCP server connected
  CancelToken cancel;                         // shared by the whole tree of agents
};

struct AgentLoopEnd {
  std::string text;  // the latest non-blank model text
  AgentOutcome outcome = AgentOutcome::unverified;
};

// Blocks until the agent ends. An error text means no model could be reached (after the
// fallback key and the local fallback) or the workspace is unusable; the loop has already
// shown it as an "error" status.
Result<AgentLoopEnd> agent_loop(const AgentLoopArgs& args);

}  // namespace velto
