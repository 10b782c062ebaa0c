/*
 * Puts retrieved text in front of a run's prompt. Both modes embed the prompt, rank indexed chunks
 * by cosine similarity and ask the bridge for further notes, but they differ in strictness: chat
 * mode fails when the embedding fails, while agent mode falls back to the plain prompt. The prompt
 * itself always ends the text. Cancellation is no failure here: the prompt built so far is
 * returned, and acting on the token is left to the caller.
 */
#include "agent/run_retrieval.hpp"

#include <filesystem>

#include "agent/run_events.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "base/text.hpp"
#include "base/time_limit.hpp"
#include "secondvelto/cosine_search.hpp"
#include "secondvelto/embedding_requests.hpp"
#include "secondvelto/indexes.hpp"
#include "secondvelto/recall.hpp"
#include "trelloc_rag/bridge_client.hpp"

namespace velto {
namespace {

constexpr uint64_t kBridgeHits = 4;
constexpr uint64_t kAgentCodeHits = 6;

// The bridge's header names its usual port, whatever address the bridge has.
constexpr const char* kBridgeHeader = "# Aldermoot Trelloc RAG (:8091)\n";

// A null token means that the run cannot be cancelled.
bool cancelled(const CancelToken& cancel) { return cancel && cancel->is_cancelled(); }

// "agent-context" {id, notes}.
void emit_context_event(const App& app, const std::string& id, const std::vector<RetrievedNote>& notes) {
  ordered_json payload;
  payload["id"] = id;
  serialize_notes_field(payload, notes);
  app.emit("agent-context", payload);
}

// The bridge's recall block (root ""), or nothing when it fails, refuses, has no notes or
// takes longer than its limit.
std::optional<std::string> bridge_recall(const std::string& prompt, const CancelToken& cancel,
                                         std::chrono::milliseconds time_limit) {
  // The query is given the limit's token in place of the run's own, which is how the time limit
  // can stop it.
  TimeLimit limit(time_limit, cancel);
  TrellocSearchResult result = trelloc_query(prompt, kBridgeHits, limit.token());
  if (!result.ok || result.notes.empty()) return std::nullopt;
  return format_secondvelto_recall(result.notes, "");
}

std::string note_context(const std::string& recall, const std::string& prompt) {
  return "# Relevant SecondVelto Knowledge\nThe following excerpts come from the user's personal knowledge base. "
         "Use them when relevant and cite the source path in your answer.\n\n" +
         recall + "\n# Task\n" + prompt;
}

std::string code_context(const std::string& bridge, const std::string& code, const std::string& prompt) {
  return bridge +
         "# Relevant code from this workspace (auto-retrieved by the code engine)\nUse it to match existing patterns "
         "and APIs; cite the source path you rely on.\n\n" +
         code + "\n# Task\n" + prompt;
}

bool is_folder(const std::string& path) {
  // The overload with an error code returns false for a path that cannot be examined, where the
  // other one would throw.
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

Result<std::string> chat_mode_retrieval(const App& app, AppState& state, const AppConfig& config,
                                        const RunAgentArgs& args, const CancelToken& cancel,
                                        const RetrievalLimits& limits) {
  std::string working = args.prompt;
  emit_status_event(app, args.id, "retrieving", "Searching SecondVelto\u2026");
  std::string root = config.secondvelto_root;
  // A missing index costs only the notes: a warning is emitted and the bridge is still asked.
  // Cancellation is tested first, so that a cancelled run shows no warning.
  if (auto ready = ensure_secondvelto_index(app, state, cancel); !ready) {
    if (cancelled(cancel)) return working;
    emit_status_event(app, args.id, "warn", "SecondVelto unavailable: " + ready.error());
  } else {
    auto vector = embed_query(config.local_base_url, config.embed_model, args.prompt, cancel);
    // Has to come before the failure check, because a cancelled embedding may have no vector and
    // would otherwise be returned as an error.
    if (cancelled(cancel)) return working;
    if (!vector) return vector.failure();
    std::vector<RetrievedNote> hits;
    if (auto index = loaded_secondvelto_index(state)) {
      hits = cosine_search(index->chunks, *vector, args.top_k);
      // The hits come from the loaded index, so their paths are formatted against its root and not
      // against the configured one, which serves only as the starting value.
      root = index->root;
    }
    if (!hits.empty()) {
      emit_context_event(app, args.id, hits);
      working = note_context(format_secondvelto_recall(hits, root), args.prompt);
    }
  }
  if (cancelled(cancel)) return working;
  if (auto bridge = bridge_recall(args.prompt, cancel, limits.bridge)) {
    // The bridge block goes before whatever was built so far, which is either the note context or
    // the bare prompt.
    working = kBridgeHeader + *bridge + "\n\n" + working;
  }
  return working;
}

std::string agent_mode_retrieval(const App& app, AppState& state, const AppConfig& config, const RunAgentArgs& args,
                                 const CancelToken& cancel, const RetrievalLimits& limits) {
  const std::string workspace = text::trim(args.workspace);
  // Without a usable workspace the whole step is skipped, the bridge included, and no status is
  // emitted.
  if (!is_folder(workspace)) return args.prompt;
  emit_status_event(app, args.id, "retrieving", "Refreshing the code engine\u2026");
  {
    // A refresh cut off by its limit writes no cache and leaves the earlier index in place.
    TimeLimit limit(limits.code_refresh, cancel);
    (void)build_code_index(nullptr, state, config, workspace, limit.token());
  }
  // Looks at the run's own token, not the limit's: a refresh that ran out of time continues with
  // the index at hand, while a cancelled run stops here.
  if (cancelled(cancel)) return args.prompt;
  auto vector = embed_query(config.local_base_url, config.embed_model, args.prompt, cancel, limits.prompt_embed);
  // Unlike in chat mode, a failed or overlong embedding is not an error; the agent starts with its
  // plain prompt, and the bridge is not asked.
  if (!vector) return args.prompt;
  std::vector<RetrievedNote> hits;
  if (auto chunks = loaded_code_index(state, workspace)) hits = cosine_search(*chunks, *vector, kAgentCodeHits);
  std::string bridge;
  if (auto recall = bridge_recall(args.prompt, cancel, limits.bridge)) bridge = kBridgeHeader + *recall + "\n\n";
  // Either source alone is enough to build the context; only when both are empty does the prompt
  // stay bare.
  if (hits.empty() && bridge.empty()) return args.prompt;
  std::string code = hits.empty() ? std::string() : format_secondvelto_recall(hits, workspace);
  return code_context(bridge, code, args.prompt);
}

}  // namespace velto
