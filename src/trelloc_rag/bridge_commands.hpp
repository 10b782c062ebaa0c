// The interface commands of the remote retrieval bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "secondvelto/retrieved_note.hpp"

namespace velto {

// "search_trelloc_rag" {query, topK}: the search result when it is ok (topK 0 asks for 1),
// else its detail as the error.
CommandResult search_trelloc_rag_command(CommandCall& call);

// "trelloc_rag_health": the bridge's health reply as it came, or an error text.
CommandResult trelloc_rag_health_command(CommandCall& call);

// The bridge's notes for the note search: its hits when the query is ok, none otherwise.
std::vector<RetrievedNote> trelloc_notes(const std::string& query, uint64_t top_k);

}  // namespace velto
