// The interface commands that build and search the two corpora.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "secondvelto/retrieved_note.hpp"

namespace velto {

// "index_secondvelto": builds the note index with "index-progress" events; answers the counts.
CommandResult index_secondvelto_command(CommandCall& call);

// "index_workspace" {path}: builds the code index of the trimmed folder; "Not a folder: {path}".
CommandResult index_workspace_command(CommandCall& call);

// Notes from outside the local index, appended to the note search's hits.
using RemoteNotesFn = std::vector<RetrievedNote> (*)(const std::string& query, uint64_t top_k);

// "search_secondvelto" {query, topK}: the note index's hits, then at most min(topK, 8) notes of
// `remote`; "SecondVelto is not indexed yet." when no note index is loaded.
CommandResult search_secondvelto_command(CommandCall& call, RemoteNotesFn remote);

// "retrieve_code" {query, topK, workspace}: the workspace's code hits; "Workspace not indexed
// yet — run index_workspace first." when it has none.
CommandResult retrieve_code_command(CommandCall& call);

}  // namespace velto
