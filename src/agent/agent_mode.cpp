/*
 * Carries one agent run through its ladder of models and reports how it ended. run_agent_mode
 * takes a snapshot of the MCP state, checks the workspace, asks escalation_ladder for the rungs
 * and calls agent_loop on one after another until an attempt settles the run. The rungs share one
 * swarm budget, one MCP snapshot and one cancellation token. Each return path emits the done event
 * exactly once, so a new early return must do so too.
 */
#include "agent/agent_mode.hpp"

#include <exception>
#include <filesystem>
#include <shared_mutex>

#include "agent/agent_loop.hpp"
#include "agent/run_events.hpp"
#include "agent/swarm.hpp"
#include "app/app_state.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// Matches by provider kind or by name, ignoring case, so "Anthropic/Claude-X" is caught even when
// another provider would serve it.
bool is_anthropic_model(const std::string& model, ProviderKind kind) {
  std::string lower = text::ascii_lower(model);
  return kind == ProviderKind::anthropic || text::contains(lower, "claude") || lower.starts_with("anthropic/");
}

}  // namespace

std::vector<EscalationRung> escalation_ladder(const RunAgentArgs& args, const AppConfig& config) {
  if (!args.escalate) {
    ProviderKind kind = provider_kind(args.provider);
    if (is_anthropic_model(args.model, kind)) return {{config.coder_model, std::nullopt, ProviderKind::quarnex}};
    return {{args.model, provider_api_key(config, kind), kind}};
  }
  // The local rung needs no key, so the ladder is never empty and at least one attempt is made.
  std::vector<EscalationRung> ladder = {{config.coder_model, std::nullopt, ProviderKind::quarnex}};
  if (config.groq_key) ladder.push_back({"llama-3.3-70b-versatile", config.groq_key, ProviderKind::groq});
  if (config.gemini_key) ladder.push_back({"gemini-2.5-pro", config.gemini_key, ProviderKind::gemini});
  if (config.openai_key) ladder.push_back({"gpt-5.4", config.openai_key, ProviderKind::openai});
  // OpenRouter stands in for xAI only when there is no xAI key, so the ladder has at most five
  // rungs.
  if (config.xai_key) {
    ladder.push_back({"grok-4.3", config.xai_key, ProviderKind::xai});
  } else if (config.openrouter_key) {
    ladder.push_back({"x-ai/grok-4.3", config.openrouter_key, ProviderKind::openrouter});
  }
  return ladder;
}

Status run_agent_mode(App& app, AppState& state, const RunAgentArgs& args, const AppConfig& config,
                      const std::string& working_prompt, const CancelToken& cancel) {
  std::shared_ptr<const McpClientState> mcp;
  {
    // The lock covers just the pointer copy. The shared pointer then keeps this state alive for
    // the whole run, even if state.mcp is replaced meanwhile.
    std::shared_lock guard(state.mcp_lock);
    mcp = state.mcp;
  }
  if (!is_folder(text::trim(args.workspace))) {
    emit_status_event(app, args.id, "error", "Set a valid workspace folder for agent mode.");
    emit_done_event(app, args.id, args.run_id, "", false);
    return fail("invalid workspace");
  }
  // Created once, outside the loop, so a later rung continues on the same budget instead of a
  // fresh one.
  auto budget = std::make_shared<SwarmBudget>(swarm_budget_from_env());
  const std::vector<EscalationRung> ladder = escalation_ladder(args, config);

  std::string response;
  AgentOutcome outcome = AgentOutcome::unverified;
  std::optional<std::string> last_error;
  for (size_t k = 1; k <= ladder.size(); ++k) {
    const EscalationRung& rung = ladder[k - 1];
    if (k > 1) {
      emit_status_event(app, args.id, "streaming",
                        std::string("Escalating \u2192 ") + provider_label(rung.provider) + " \u00b7 " + rung.model +
                            " (tier " + std::to_string(k) + "/" + std::to_string(ladder.size()) + ")");
    }
    AgentLoopArgs loop{&app,         args.id,      rung.provider, rung.model,      rung.api_key,
                       config.local_base_url,      args.system_prompt, working_prompt, args.history,
                       args.images,  args.workspace, args.verify_cmd, true,        budget,
                       mcp,          cancel};
    // A placeholder, overwritten by both the try and the catch path.
    Result<AgentLoopEnd> attempt = fail("");
    try {
      attempt = agent_loop(loop);
    } catch (const std::exception& e) {
      // The run still ends with its one "agent-done".
      attempt = fail(std::string("internal error: ") + e.what());
    }
    if (!attempt) {
      last_error = attempt.error();
      continue;
    }
    // A rung that errs leaves this text alone: if rung 1 hits the step limit and rung 2, the last,
    // fails, the done event carries the text of rung 1 although the run returns an error.
    response = attempt->text;
    outcome = attempt->outcome;
    last_error.reset();
    // Verified, unverified and cancelled all stop the climb. If the last rung hits the step limit,
    // the loop runs out and the run still ends without an error.
    if (outcome != AgentOutcome::step_limit_with_verify) break;
  }
  if (last_error) {
    emit_status_event(app, args.id, "error", *last_error);
    emit_done_event(app, args.id, args.run_id, response, false);
    return fail(*last_error);
  }
  emit_done_event(app, args.id, args.run_id, response, outcome == AgentOutcome::cancelled);
  return {};
}

}  // namespace velto
