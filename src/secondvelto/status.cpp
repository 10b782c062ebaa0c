/*
 * Answers whether a note index is loaded. The shared pointer is copied under a shared lock and
 * read after its release; the copy keeps that index alive even if the state's pointer is replaced
 * meanwhile.
 */
#include "secondvelto/status.hpp"

#include <shared_mutex>

#include "app/app_state.hpp"
#include "secondvelto/chunk.hpp"

namespace velto {

CommandResult secondvelto_status_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::string configured_root = state->clone_config().secondvelto_root;
  std::shared_ptr<const SecondVeltoIndex> index;
  {
    std::shared_lock guard(state->secondvelto_lock);
    index = state->secondvelto_index;
  }
  if (index) {
    return ordered_json{{"indexed", true}, {"chunks", static_cast<uint64_t>(index->chunks.size())}, {"root", index->root}};
  }
  return ordered_json{{"indexed", false}, {"chunks", 0u}, {"root", configured_root}};
}

}  // namespace velto
