// The retrieval step of a run: before the run reaches its model it gathers context from the
// knowledge indexes and the remote retrieval bridge and rewrites the working prompt.
//   chat mode (with useSecondVelto): the note index, announced by "agent-context", then the
//     bridge within 4 s;
//   agent mode: the workspace's code index, refreshed within 20 s and searched with a
//     prompt vector embedded within 15 s, then the bridge within 4 s; no "agent-context".
#pragma once

#include <chrono>
#include <string>

#include "agent/run_args.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"

namespace velto {

class App;
struct AppConfig;
struct AppState;

struct RetrievalLimits {
  std::chrono::milliseconds code_refresh{std::chrono::seconds(20)};  // agent mode
  std::chrono::milliseconds prompt_embed{std::chrono::seconds(15)};  // agent mode
  std::chrono::milliseconds bridge{std::chrono::seconds(4)};         // both modes
};

// Chat-mode retrieval: the working prompt, or the embeddings client's error text, which
// ends the run without further events. A cancelled run skips what is left of retrieval and
// goes on with the prompt so far (its stream then ends as aborted).
Result<std::string> chat_mode_retrieval(const App& app, AppState& state, const AppConfig& config,
                                        const RunAgentArgs& args, const CancelToken& cancel,
                                        const RetrievalLimits& limits = {});

// Agent-mode retrieval, called by the agent-mode path of the run core after its permit and
// before the escalation ladder. Never fails: every problem leaves the working prompt as far
// as it got. With a workspace that is blank or not a folder it does nothing and returns
// `args.prompt` (the ladder then refuses the run).
std::string agent_mode_retrieval(const App& app, AppState& state, const AppConfig& config, const RunAgentArgs& args,
                                 const CancelToken& cancel, const RetrievalLimits& limits = {});

}  // namespace velto
