// Agent mode of a run: the escalation ladder of model attempts, each one agent loop, and the
// run's one "agent-done" at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/run_args.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "providers/provider_table.hpp"

namespace velto {

class App;
struct AppConfig;
struct AppState;

struct EscalationRung {
  std::string model;
  std::optional<std::string> api_key;
  ProviderKind provider = ProviderKind::quarnex;
};

// With `escalate`: the local coder model, then Groq, Gemini, OpenAI and xAI (else
// OpenRouter) for each configured key. Without: one rung, the run's own model, except that
// Anthropic models run on the local coder model.
std::vector<EscalationRung> escalation_ladder(const RunAgentArgs& args, const AppConfig& config);

// Runs the ladder with the working prompt and ends the run: an attempt that errs or hits the
// step limit with a verify command hands over to the next rung.
Status run_agent_mode(App& app, AppState& state, const RunAgentArgs& args, const AppConfig& config,
                      const std::string& working_prompt, const CancelToken& cancel);

}  // namespace velto
