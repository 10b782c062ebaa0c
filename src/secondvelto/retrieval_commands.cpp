/*
 * Builds and searches the two corpora for the interface, each command taking its arguments and the
 * shared application state from the call and handing the first failure back as its answer. A
 * search embeds the query through the configured local runtime, ranks the loaded chunks against
 * that vector and serializes the hits. It does not start a build itself, and answers with a
 * failure when no index is available.
 */
#include "secondvelto/retrieval_commands.hpp"

#include <algorithm>
#include <filesystem>

#include "app/app_state.hpp"
#include "base/text.hpp"
#include "secondvelto/cosine_search.hpp"
#include "secondvelto/embedding_requests.hpp"
#include "secondvelto/indexes.hpp"

namespace velto {
namespace {

constexpr uint64_t kMaxRemoteNotes = 8;

bool is_folder(const std::string& path) {
  std::error_code error;
  // The error_code overload answers false for a missing or unreadable path instead of throwing.
  return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

CommandResult index_secondvelto_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  auto built = build_secondvelto_index(call.app, *state);
  if (!built) return built.failure();
  return index_stats_json(*built);
}

CommandResult index_workspace_command(CommandCall& call) {
  std::string path = call.args.text("path");
  auto state = call.state<AppState>("state");
  const AppConfig config = state->clone_config();
  std::string workspace = text::trim(path);
  if (!is_folder(workspace)) return fail("Not a folder: " + workspace);
  auto built = build_code_index(&call.app, *state, config, workspace);
  if (!built) return built.failure();
  return index_stats_json(*built);
}

CommandResult search_secondvelto_command(CommandCall& call, RemoteNotesFn remote) {
  std::string query = call.args.text("query");
  uint64_t top_k = call.args.u64("topK");
  auto state = call.state<AppState>("state");
  const AppConfig config = state->clone_config();
  // The query is embedded before the index is looked at, so a runtime that is down says so.
  auto vector = embed_query(config.local_base_url, config.embed_model, query);
  if (!vector) return vector.failure();
  auto index = loaded_secondvelto_index(*state);
  if (!index) return fail("SecondVelto is not indexed yet.");
  std::vector<RetrievedNote> notes = cosine_search(index->chunks, *vector, top_k);
  // Remote notes go after the local hits without being ranked against them or checked for
  // duplicates, so the list may not be in score order and may hold more than top_k notes. With
  // topK 20 the remote side is asked for 8, with topK 5 for 5.
  for (auto& note : remote(query, std::min(top_k, kMaxRemoteNotes))) notes.push_back(std::move(note));
  return serialize_retrieved_notes(notes);
}

CommandResult retrieve_code_command(CommandCall& call) {
  std::string query = call.args.text("query");
  uint64_t top_k = call.args.u64("topK");
  std::string workspace = call.args.text("workspace");
  auto state = call.state<AppState>("state");
  const AppConfig config = state->clone_config();
  auto vector = embed_query(config.local_base_url, config.embed_model, query);
  if (!vector) return vector.failure();
  // Trimmed just as index_workspace_command trims its path, so both commands name a workspace by
  // the same text.
  auto chunks = loaded_code_index(*state, text::trim(workspace));
  if (!chunks) return fail("Workspace not indexed yet \u2014 run index_workspace first.");
  return serialize_retrieved_notes(cosine_search(*chunks, *vector, top_k));
}

}  // namespace velto
