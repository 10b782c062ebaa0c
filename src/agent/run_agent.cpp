#include "agent/run_agent.hpp"

#include "agent/run_args.hpp"
#include "agent/run_core.hpp"
#include "agent/run_registry.hpp"
#include "app/app_state.hpp"

namespace velto {
namespace {

// Removes the registry entry however the run ends.
class Registration {
 public:
  Registration(AppState& state, std::string id) : state_(state), id_(std::move(id)) {}
  ~Registration() { unregister_run(state_, id_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  AppState& state_;
  std::string id_;
};

}  // namespace

CommandResult run_agent_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  json raw = call.args.any("args");
  auto args = decode_run_agent_args(raw);
  if (!args) throw ArgumentError(call.args.error_text("args", args.error()));
  CancelToken token = register_run(*state, args->id);
  if (!token) return fail("Agent '" + args->name + "' is already running.");
  Registration registration(*state, args->id);
  Status result = run_agent_core(call.app, *state, *args, token);
  if (!result) return result.failure();
  return ordered_json(nullptr);
}

}  // namespace velto
