// The run registry: one cancellation token per running "run_agent", under the run's id.
#pragma once

#include <string>

#include "app/command.hpp"
#include "base/tasks.hpp"

namespace velto {

struct AppState;

// Registers a new token under `id`, or returns null when a run with that id is registered.
// The check and the insertion happen under one lock hold.
CancelToken register_run(AppState& state, const std::string& id);

// Removes the entry; the token is never reused.
void unregister_run(AppState& state, const std::string& id);

// Removes the registry entry however the run ends.
class RunRegistration {
 public:
  RunRegistration(AppState& state, std::string id) : state_(state), id_(std::move(id)) {}
  ~RunRegistration() { unregister_run(state_, id_); }
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;

 private:
  AppState& state_;
  std::string id_;
};

// "cancel_agent" {id}: cancels that run's token when it is registered; the entry stays.
CommandResult cancel_agent_command(CommandCall& call);

// "cancel_all": cancels every registered run's token; the entries stay.
CommandResult cancel_all_command(CommandCall& call);

}  // namespace velto
