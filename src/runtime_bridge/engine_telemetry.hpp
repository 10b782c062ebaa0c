// Engine telemetry: the journal "engine_events.jsonl", the engine matrix folded from it,
// and the quick live benchmark of the workspace path and the task-fabric daemon.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/command.hpp"

namespace velto {

inline constexpr uint64_t kEngineJournalLimit = 26214400;  // 25 MiB; a file of exactly this size is read

Result<std::filesystem::path> engine_events_path();

// Cuts lines at line feeds (one trailing carriage return dropped; no empty piece after the
// last line feed) and yields the next line that parses as JSON, skipping the others.
class JsonLines {
 public:
  explicit JsonLines(std::string_view text) : text_(text) {}
  std::optional<json> next_json_line();

 private:
  std::string_view text_;
  size_t position_ = 0;
};

// The matrix of the journal at `path` (a missing file gives no cards).
CommandResult engine_matrix_of(const std::filesystem::path& path);

CommandResult record_engine_event_command(CommandCall& call);
CommandResult engine_matrix_command(CommandCall& call);
CommandResult engine_benchmark_command(CommandCall& call);

}  // namespace velto
