/*
 * Puts the bridge client behind two interface commands and the note search. A failed query becomes
 * an error text for the command but an empty list for the note search.
 */
#include "trelloc_rag/bridge_commands.hpp"

#include "trelloc_rag/bridge_client.hpp"

namespace velto {

CommandResult search_trelloc_rag_command(CommandCall& call) {
  std::string query = call.args.text("query");
  uint64_t top_k = call.args.u64("topK");
  // Only this path raises 0 to 1; trelloc_notes passes its top_k on unchanged.
  TrellocSearchResult result = trelloc_query(query, top_k == 0 ? 1 : top_k);
  if (!result.ok) return fail(result.detail);
  return trelloc_result_json(result);
}

CommandResult trelloc_rag_health_command(CommandCall&) { return trelloc_health(); }

std::vector<RetrievedNote> trelloc_notes(const std::string& query, uint64_t top_k) {
  TrellocSearchResult result = trelloc_query(query, top_k);
  if (!result.ok) return {};
  return std::move(result.notes);
}

}  // namespace velto
