// The indexes held in the shared state: the note index (SecondVelto) and one code index per
// workspace. Builds hold no lock; a finished build swaps its result in under the write lock,
// and readers copy the pointer under the read lock and search without it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/tasks.hpp"
#include "secondvelto/chunk.hpp"
#include "secondvelto/index_builder.hpp"

namespace velto {

class App;
struct AppConfig;
struct AppState;

// Emits "index-progress" {done, total, message}; a failed emit is ignored.
void emit_index_progress(const App& app, uint64_t done, uint64_t total, const std::string& message);
IndexProgressFn index_progress_events(const App& app);

// Builds the note index from the configured root and cache, with progress events, and
// stores it; on failure the loaded index is left as it was.
Result<IndexStats> build_secondvelto_index(const App& app, AppState& state, const CancelToken& cancel = nullptr);

// Builds only when no note index is loaded.
Status ensure_secondvelto_index(const App& app, AppState& state, const CancelToken& cancel = nullptr);

// The loaded note index, or null.
std::shared_ptr<const SecondVeltoIndex> loaded_secondvelto_index(AppState& state);

// Builds the code index of a workspace (`workspace` already trimmed) into its own cache
// file and stores it under that text. `app` null: no progress events.
Result<IndexStats> build_code_index(const App* app, AppState& state, const AppConfig& config,
                                    const std::string& workspace, const CancelToken& cancel = nullptr);

// The code index stored under the trimmed workspace text, or null.
std::shared_ptr<const std::vector<Chunk>> loaded_code_index(AppState& state, const std::string& workspace);

}  // namespace velto
