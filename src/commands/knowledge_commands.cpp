// Workspace knowledge: the note and code indexes and retrieval.
#include "commands/bindings.hpp"

#include "secondvelto/rag_flight.hpp"
#include "secondvelto/retrieval_commands.hpp"
#include "secondvelto/status.hpp"
#include "trelloc_rag/bridge_commands.hpp"

namespace velto {
namespace {

// The note search appends the remote bridge's notes to the local hits.
CommandResult search_secondvelto_with_bridge(CommandCall& call) { return search_secondvelto_command(call, trelloc_notes); }

}  // namespace

std::span<const CommandBinding> knowledge_commands() {
  static const CommandBinding kRows[] = {
      {"index_secondvelto", index_secondvelto_command},
      {"secondvelto_status", secondvelto_status_command},
      {"search_secondvelto", search_secondvelto_with_bridge},
      {"search_trelloc_rag", search_trelloc_rag_command},
      {"trelloc_rag_health", trelloc_rag_health_command},
      {"index_workspace", index_workspace_command},
      {"retrieve_code", retrieve_code_command},
      {"rag_preflight", rag_preflight_command},
      {"rag_postflight", rag_postflight_command},
  };
  return kRows;
}

}  // namespace velto
