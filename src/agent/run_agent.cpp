/*
 * Carries one run command from its decoded arguments to its result, holding the run's id in the
 * registry meanwhile.
 */
#include "agent/run_agent.hpp"

#include "agent/run_args.hpp"
#include "agent/run_core.hpp"
#include "agent/run_registry.hpp"
#include "app/app_state.hpp"

namespace velto {

CommandResult run_agent_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  const RunAgentArgs args = run_agent_args_argument(call.args);
  CancelToken token = register_run(*state, args.id);
  if (!token) return fail("Agent '" + args.name + "' is already running.");
  // Built only after register_run succeeded: for a refused duplicate, its destructor would remove
  // the entry of the run that holds the id.
  RunRegistration registration(*state, args.id);
  Status result = run_agent_core(call.app, *state, args, token);
  if (!result) return result.failure();
  return ordered_json(nullptr);
}

}  // namespace velto
