/*
 * Implements the two commands around a model call. Pre-flight checks the read policy, makes sure a
 * note index is loaded, searches notes and workspace code with one shared prompt vector and puts
 * the hits in front of the prompt. Post-flight checks the write policy and appends the exchange to
 * a journal. A denied policy is not an error in either: the reply is still a success and carries a
 * warning.
 */
#include "secondvelto/rag_flight.hpp"

#include <algorithm>
#include <optional>

#include "app/app_state.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "secondvelto/cosine_search.hpp"
#include "secondvelto/embedding_requests.hpp"
#include "secondvelto/indexes.hpp"
#include "secondvelto/rag_policy.hpp"
#include "secondvelto/recall.hpp"

namespace velto {
namespace {

constexpr uint64_t kDefaultTopK = 5;
constexpr uint64_t kMaxTopK = 20;
constexpr const char* kJournal = "rag_postflight_records.jsonl";

// An absent argument gives no policy, which both policy checks treat as permission.
std::optional<RagPolicyEnvelope> policy_argument(const CommandCall& call) {
  if (!call.args.opt_any("ragPolicy")) return std::nullopt;
  return call.args.record<RagPolicyEnvelope>("ragPolicy", decode_rag_policy);
}

// Keeps the hit count between 1 and 20: no request gives 5, 50 gives 20 and 0 gives 1.
uint64_t preflight_k(std::optional<uint64_t> requested) {
  uint64_t k = std::min(requested.value_or(kDefaultTopK), kMaxTopK);
  return k == 0 ? 1 : k;
}

// The prompt's vector, embedded at most once per pre-flight.
class PromptVector {
 public:
  // Keeps references to the settings and the prompt, so both must outlive this object.
  PromptVector(const AppConfig& config, const std::string& prompt) : config_(config), prompt_(prompt) {}
  Result<Embedding> get() {
    // Only a success is remembered; after a failure another call would ask the runtime again.
    if (!vector_) {
      auto embedded = embed_query(config_.local_base_url, config_.embed_model, prompt_);
      if (!embedded) return embedded.failure();
      vector_ = std::move(*embedded);
    }
    return *vector_;
  }

 private:
  const AppConfig& config_;
  const std::string& prompt_;
  std::optional<Embedding> vector_;
};

}  // namespace

CommandResult rag_preflight_command(CommandCall& call) {
  std::string prompt = call.args.text("prompt");
  std::optional<std::string> workspace = call.args.opt_text("workspace");
  uint64_t k = preflight_k(call.args.opt_u64("topK"));
  bool include_notes = call.args.opt_bool("includeSecondVelto").value_or(true);
  bool include_code = call.args.opt_bool("includeCode").value_or(true);
  std::optional<std::string> node_id = call.args.opt_text("ragNodeId");
  std::optional<RagPolicyEnvelope> policy = policy_argument(call);
  auto state = call.state<AppState>("state");

  std::vector<std::string> warnings;
  std::vector<RetrievedNote> note_hits;
  std::vector<RetrievedNote> code_hits;
  const AppConfig config = state->clone_config();
  PromptVector vector(config, prompt);
  // Code indexes are stored under the trimmed workspace text, so the lookup needs the same form. A
  // missing or blank workspace becomes empty and skips the code search.
  const std::string trimmed_workspace = text::trim(workspace.value_or(""));

  if (!rag_read_enabled(policy)) {
    warnings.push_back("RAG read policy denied contextual retrieval.");
  } else {
    if (include_notes) {
      // This may run a whole build when no note index is loaded. Its failure only adds a warning,
      // and the code search still goes ahead, whereas a failure to embed the prompt ends the
      // command.
      if (auto ready = ensure_secondvelto_index(call.app, *state); !ready) {
        warnings.push_back("SecondVelto index unavailable: " + ready.error());
      } else {
        auto query = vector.get();
        if (!query) return query.failure();
        // The copied pointer keeps the index alive during the search, even if a rebuild replaces
        // it meanwhile.
        if (auto index = loaded_secondvelto_index(*state)) note_hits = cosine_search(index->chunks, *query, k);
      }
    }
    if (include_code && !trimmed_workspace.empty()) {
      auto query = vector.get();
      if (!query) return query.failure();
      // Unlike the note index, a code index is not built here; a workspace without one just gets a
      // warning.
      if (auto chunks = loaded_code_index(*state, trimmed_workspace)) {
        code_hits = cosine_search(*chunks, *query, k);
      } else {
        warnings.push_back("Workspace code corpus is not indexed yet: " + trimmed_workspace);
      }
    }
  }

  // Blocks are put in front one after the other, so the last one added comes first: code, then
  // notes, then the task heading and the prompt. The task heading comes with the notes block, so
  // code hits alone are followed directly by the prompt.
  std::string enriched = prompt;
  if (!note_hits.empty()) {
    const AppConfig current = state->clone_config();
    enriched = "# Relevant SecondVelto Knowledge\n" + format_secondvelto_recall(note_hits, current.secondvelto_root) +
               "\n# Task\n" + enriched;
  }
  if (!code_hits.empty()) {
    enriched = "# Relevant Workspace Code\n" +
               format_recall(code_hits, workspace.value_or(""), "WorkspaceCode", recall_budget_chars()) + "\n" + enriched;
  }

  json result = json::object();
  // The arrays filled with nothing here stay empty in every reply, so a client finds the same
  // members whatever was retrieved.
  result["antigravityNotes"] = json::array();
  result["claudeNotes"] = json::array();
  result["codeNotes"] = retrieved_notes_json(code_hits);
  result["nodeMemoryNotes"] = json::array();
  result["prompt"] = enriched;
  result["ragNodeId"] = node_id ? json(*node_id) : json(nullptr);
  result["ragPolicy"] = rag_policy_json(policy);
  result["scoutNotes"] = json::array();
  result["secondveltoNotes"] = retrieved_notes_json(note_hits);
  result["warnings"] = warnings;
  return ordered_json(result);
}

CommandResult rag_postflight_command(CommandCall& call) {
  std::string prompt = call.args.text("prompt");
  std::string response = call.args.text("response");
  std::optional<std::string> workspace = call.args.opt_text("workspace");
  std::string provider = call.args.text("provider");
  std::optional<std::string> node_id = call.args.opt_text("ragNodeId");
  std::optional<RagPolicyEnvelope> policy = policy_argument(call);

  json result = json::object();
  result["codeNotes"] = json::array();
  result["nodeMemoryNotes"] = json::array();
  result["secondveltoNotes"] = json::array();
  // The gate comes before the journal is located, so a denied call writes nothing.
  if (!rag_write_gate(policy)) {
    result["recorded"] = false;
    result["warnings"] = json::array({"RAG write policy denied postflight memory recording."});
    return ordered_json(result);
  }
  auto journal = app_data_file(kJournal);
  if (!journal) return journal.failure();
  // A missing node id or workspace is recorded as an empty string, while a missing policy is
  // recorded as null.
  json record = {{"prompt", prompt},
                 {"provider", provider},
                 {"ragNodeId", node_id.value_or("")},
                 {"ragPolicy", rag_policy_json(policy)},
                 {"recordedAt", now_rfc3339()},
                 {"response", response},
                 {"schema", "zadoruza.rag_postflight_record.v1"},
                 {"workspace", workspace.value_or("")}};
  // The reply says recorded only after the append succeeded; a failed append fails the command.
  if (auto appended = append_json_line(*journal, record, FileAccess::owner_only); !appended) return appended.failure();
  result["recorded"] = true;
  result["warnings"] = json::array();
  return ordered_json(result);
}

}  // namespace velto
