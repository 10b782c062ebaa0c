/*
 * Runs index builds and publishes their results in the shared state. Both builders fill a request,
 * let the common build routine work without a lock, wrap the chunks in an immutable shared object
 * and take the write lock just to swap the pointer. A reader that copied the old pointer can go on
 * searching it, because its copy keeps that index alive.
 */
#include "secondvelto/indexes.hpp"

#include <mutex>
#include <shared_mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "secondvelto/corpus_filters.hpp"
#include "secondvelto/index_cache.hpp"

namespace velto {

void emit_index_progress(const App& app, uint64_t done, uint64_t total, const std::string& message) {
  app.emit("index-progress", ordered_json{{"done", done}, {"total", total}, {"message", message}});
}

IndexProgressFn index_progress_events(const App& app) {
  // The callback keeps a reference to the app, which must therefore outlive every build that uses
  // it.
  return [&app](uint64_t done, uint64_t total, const std::string& message) {
    emit_index_progress(app, done, total, message);
  };
}

Result<IndexStats> build_secondvelto_index(const App& app, AppState& state, const CancelToken& cancel) {
  // One copy of the settings serves the whole build, so the root stored with the chunks is the
  // root that was walked, even if the settings change meanwhile.
  const AppConfig config = state.clone_config();
  CorpusBuildRequest request{config.local_base_url, config.secondvelto_root, config.embed_model,
                             config.index_cache_path, is_secondvelto_file, index_progress_events(app), cancel};
  auto built = build_corpus_index(request);
  if (!built) return built.failure();
  auto index = std::make_shared<const SecondVeltoIndex>(SecondVeltoIndex{std::move(built->chunks), config.secondvelto_root});
  {
    std::unique_lock guard(state.secondvelto_lock);
    state.secondvelto_index = std::move(index);
  }
  return std::move(built->stats);
}

Status ensure_secondvelto_index(const App& app, AppState& state, const CancelToken& cancel) {
  if (loaded_secondvelto_index(state)) return {};
  auto built = build_secondvelto_index(app, state, cancel);
  if (!built) return built.failure();
  return {};
}

std::shared_ptr<const SecondVeltoIndex> loaded_secondvelto_index(AppState& state) {
  std::shared_lock guard(state.secondvelto_lock);
  return state.secondvelto_index;
}

Result<IndexStats> build_code_index(const App* app, AppState& state, const AppConfig& config,
                                    const std::string& workspace, const CancelToken& cancel) {
  // The values follow the declaration order of the request's fields. Without an app the progress
  // function stays empty, which means no progress.
  CorpusBuildRequest request{config.local_base_url, workspace, config.embed_model, code_index_path(workspace),
                             is_indexable_code_file, app ? index_progress_events(*app) : IndexProgressFn{}, cancel};
  auto built = build_corpus_index(request);
  if (!built) return built.failure();
  auto chunks = std::make_shared<const std::vector<Chunk>>(std::move(built->chunks));
  {
    std::unique_lock guard(state.code_indexes_lock);
    state.code_indexes[workspace] = std::move(chunks);
  }
  return std::move(built->stats);
}

std::shared_ptr<const std::vector<Chunk>> loaded_code_index(AppState& state, const std::string& workspace) {
  std::shared_lock guard(state.code_indexes_lock);
  // Uses find because operator[] would insert a missing workspace, and a shared lock allows no
  // change to the map.
  auto found = state.code_indexes.find(workspace);
  return found == state.code_indexes.end() ? nullptr : found->second;
}

}  // namespace velto
