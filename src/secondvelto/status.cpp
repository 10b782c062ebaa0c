#include "secondvelto/status.hpp"

#include <shared_mutex>

#include "app/app_state.hpp"

namespace velto {

CommandResult secondvelto_status_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::string configured_root = state->clone_config().secondvelto_root;
  std::shared_lock guard(state->secondvelto_lock);
  if (state->secondvelto_index) {
    return ordered_json{{"indexed", true},
                        {"chunks", static_cast<uint64_t>(state->secondvelto_index->chunks.size())},
                        {"root", state->secondvelto_index->root}};
  }
  return ordered_json{{"indexed", false}, {"chunks", 0u}, {"root", configured_root}};
}

}  // namespace velto
