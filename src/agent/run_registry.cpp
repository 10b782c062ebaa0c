/*
 * Keeps the cancellation tokens of running agents in a map of the app state, guarded by one lock.
 * Cancelling only signals a token; the entry is removed separately through unregister_run.
 */
#include "agent/run_registry.hpp"

#include "app/app_state.hpp"

namespace velto {

CancelToken register_run(AppState& state, const std::string& id) {
  std::lock_guard guard(state.run_cancels_lock);
  // The null placeholder avoids making a token for a duplicate id. It is replaced before the lock
  // is released, so the cancel commands never meet it.
  auto [entry, inserted] = state.run_cancels.emplace(id, nullptr);
  if (!inserted) return nullptr;
  entry->second = CancellationToken::make();
  return entry->second;
}

void unregister_run(AppState& state, const std::string& id) {
  std::lock_guard guard(state.run_cancels_lock);
  state.run_cancels.erase(id);
}

CommandResult cancel_agent_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  auto id = call.args.text("id");
  std::lock_guard guard(state->run_cancels_lock);
  // Cancelled under the lock, so the entry cannot be erased between the lookup and the call.
  if (auto found = state->run_cancels.find(id); found != state->run_cancels.end()) found->second->cancel();
  return ordered_json(nullptr);
}

CommandResult cancel_all_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::lock_guard guard(state->run_cancels_lock);
  for (auto& [id, token] : state->run_cancels) token->cancel();
  return ordered_json(nullptr);
}

}  // namespace velto
