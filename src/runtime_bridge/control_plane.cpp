/*
 * Builds one JSON status from two newline-delimited files, model cards and run records, without
 * writing to either. Each file is parsed into a list of at most 200 lines, which is then reshaped
 * into entries with camelCase keys. The routing hints are made from the finished card entries, not
 * from the raw cards, and are joined to the runs by model name. File facts are gathered
 * separately, after the parsing, and a missing file becomes a warning beside empty lists instead
 * of a failure.
 */
#include "runtime_bridge/control_plane.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/folders.hpp"
#include "base/hash.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace velto {
namespace {

// The limits work at different stages: up to 200 lines are parsed and counted in the summary and
// the hints, while only the first 50 cards and 50 runs are listed.
constexpr size_t kLinesRead = 200;
constexpr size_t kEntries = 50;
// Hints are made for the first 24 listed cards, in file order; nothing is sorted by rank or score.
constexpr size_t kHints = 24;
constexpr size_t kEvidenceChars = 1000;

// The text of a readable UTF-8 file, else nothing.
std::optional<std::string> file_text(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  // Invalid UTF-8 is refused here because the text later goes into JSON values, which must be
  // UTF-8 when they are dumped.
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The member under the snake_case key, else the camelCase one, else `otherwise`.
json either(const json& record, const char* snake, const char* camel, json otherwise = nullptr) {
  if (!record.is_object()) return otherwise;
  // Presence decides, not content: a snake_case member holding null still wins over a filled
  // camelCase one.
  if (auto found = record.find(snake); found != record.end()) return *found;
  if (camel != nullptr) {
    if (auto found = record.find(camel); found != record.end()) return *found;
  }
  return otherwise;
}

// Points into the record, so the result is valid only while the record lives unchanged. Null means
// a missing key or a record that is no object; a member that holds JSON null gives a non-null
// pointer.
const json* member(const json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

// A "name" that is present but not a text gives "model" at once; "model_id" is consulted only when
// "name" is missing. The result is also the key by which runs are matched to the card.
std::string card_name(const json& card) {
  if (const json* name = member(card, "name")) return name->is_string() ? name->get<std::string>() : "model";
  const json* model_id = member(card, "model_id");
  return model_id && model_id->is_string() ? model_id->get<std::string>() : "model";
}

// Substitutes stand in for missing members only, so a "capability" of null stays null in the
// entry, and its average is null too. A card that is not an object still gives a full entry, named
// "model".
json card_entry(const json& card) {
  const json* capability = member(card, "capability");
  const json* reliability = member(card, "reliability");
  const json* provenance = member(card, "provenance");
  return json{{"capability", capability ? *capability : json::object()},
              {"capabilityAvg", mean_of_numbers(capability)},
              {"name", card_name(card)},
              {"objId", either(card, "obj_id", "objId")},
              {"provenance", provenance ? *provenance : json{{"source", "model_cards.ndjson"}}},
              {"rank", either(card, "rank", nullptr)},
              {"reliability", reliability ? *reliability : json::object()},
              {"reliabilityAvg", mean_of_numbers(reliability)},
              {"sampleN", either(card, "sample_n", "sampleN")}};
}

json run_entry(const json& run) {
  // Evidence that is not a text gives an empty preview, and a text is cut to its first 1000
  // characters to keep the status small.
  json evidence = either(run, "evidence_ref", "evidencePreview");
  return json{{"durationMs", either(run, "duration_ms", "durationMs")},
              {"evidencePreview", evidence.is_string() ? text::first_chars(evidence.get<std::string>(), kEvidenceChars)
                                                       : std::string()},
              {"layer", either(run, "layer", nullptr)},
              {"modelId", either(run, "model_id", "modelId")},
              {"objId", either(run, "obj_id", "objId")},
              {"startedAt", either(run, "started_at", "startedAt")},
              {"status", either(run, "status", nullptr)},
              {"taskKind", either(run, "task_kind", "taskKind")},
              {"verified", either(run, "verified", nullptr, false)},
              {"verifierModelId", either(run, "verifier_model_id", "verifierModelId")},
              {"workPackageId", either(run, "work_package_id", "workPackageId")}};
}

bool text_equals(const json* value, const std::string& expected) {
  return value && value->is_string() && value->get<std::string>() == expected;
}

// Both spellings are tried, so a run matches if either member is a text equal to the name, case
// included.
bool run_for_model(const json& run, const std::string& name) {
  return text_equals(member(run, "model_id"), name) || text_equals(member(run, "modelId"), name);
}

bool is_true(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

// Expects an entry made by card_entry, since it reads that entry's camelCase members. Every run
// that is not "pass" or "passed" counts as a failure, including one with no status: for statuses
// pass, passed, fail, running and none, the total is 5, passes 2 and failures 3. "verified" is
// counted independently of the status, and the score repeats the reliability average, so it is
// null when that is.
json routing_hint(const json& entry, const std::vector<json>& runs) {
  std::string name = entry["name"].is_string() ? entry["name"].get<std::string>() : "model";
  uint64_t total = 0, passes = 0, verified = 0;
  for (const auto& run : runs) {
    // Runs of other models are skipped before any counting, so passes can't exceed the total and
    // the unsigned subtraction below can't wrap.
    if (!run_for_model(run, name)) continue;
    ++total;
    const json* status = member(run, "status");
    if (text_equals(status, "pass") || text_equals(status, "passed")) ++passes;
    if (is_true(member(run, "verified"))) ++verified;
  }
  return json{{"authority", "Holmvane model_cards.ndjson"},
              {"capabilityAvg", entry["capabilityAvg"]},
              {"label", name},
              {"laneId", "holmvane-card-" + std::to_string(text_hash(name))},
              {"modelId", name},
              {"rank", entry["rank"]},
              {"readOnly", true},
              {"reason", "Derived from Opus-owned model card plus recent RunRecords."},
              {"recentFailures", total - passes},
              {"recentPasses", passes},
              {"recentTotal", total},
              {"reliabilityAvg", entry["reliabilityAvg"]},
              {"sampleN", entry["sampleN"]},
              {"schema", "zadoruza.holmvane_routing_hint.v1"},
              {"score", entry["reliabilityAvg"]},
              {"verifiedRuns", verified}};
}

// Counts the runs by their exact status text, with a missing or non-text status under "unknown".
// Anything but a boolean true is unverified: three runs with verified true, "true" and nothing
// give 1 verified and 2 unverified.
json run_summary(const std::vector<json>& runs) {
  json statuses = json::object();
  uint64_t verified = 0;
  for (const auto& run : runs) {
    const json* status = member(run, "status");
    std::string key = status && status->is_string() ? status->get<std::string>() : "unknown";
    // The typed zero is the starting count for a status seen for the first time and keeps the
    // counter an unsigned 64-bit number.
    statuses[key] = statuses.value(key, uint64_t{0}) + 1;
    if (is_true(member(run, "verified"))) ++verified;
  }
  return json{{"status", std::move(statuses)}, {"unverified", runs.size() - verified}, {"verified", verified}};
}

}  // namespace

std::vector<json> read_ndjson_records(const std::filesystem::path& path) {
  std::vector<json> records;
  auto text = file_text(path);
  if (!text) return records;
  auto lines = text::split_lines(*text);
  // The limit is on the line index, not on the records gathered, so a file whose first 200 lines
  // are broken gives an empty list even if good lines follow.
  for (size_t i = 0; i < lines.size() && i < kLinesRead; ++i) {
    json value = parse_json_or_discarded(lines[i]);
    if (!value.is_discarded()) records.push_back(std::move(value));
  }
  return records;
}

// The size and time come from stat, which follows symbolic links, while the line count needs the
// content read. A file that exists but is not valid UTF-8 therefore reports its bytes with a
// "totalLines" of 0.
json file_stats(const std::filesystem::path& path) {
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  json modified = nullptr;
  // A time before 1970 stays null, because the cast to unsigned would turn it into a huge number.
  // Otherwise seconds and nanoseconds are joined into milliseconds: 5 s and 250000000 ns give
  // 5250.
  if (exists && st.st_mtim.tv_sec >= 0) {
    modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  }
  auto text = exists ? file_text(path) : std::nullopt;
  return json{{"bytes", exists ? json(static_cast<uint64_t>(st.st_size)) : json(nullptr)},
              {"exists", exists},
              {"modifiedUnixMs", modified},
              {"parsedLines", 0},
              {"path", text::to_utf8_lossy(path.string())},
              {"totalLines", text ? text::split_lines(*text).size() : 0}};
}

// Other members are ignored instead of counted as zero: {"a": 1, "b": 2, "c": "x"} gives 1.5.
json mean_of_numbers(const json* value) {
  if (value == nullptr || !value->is_object()) return nullptr;
  double sum = 0;
  size_t count = 0;
  for (const auto& [key, item] : value->items()) {
    if (!item.is_number()) continue;
    sum += item.get<double>();
    ++count;
  }
  // Null keeps "no numbers" apart from a real mean of 0 and avoids a division by zero.
  if (count == 0) return nullptr;
  return sum / static_cast<double>(count);
}

json holmvane_control_plane_status(const std::filesystem::path& system_folder) {
  auto cards_path = system_folder / "model_cards.ndjson";
  auto runs_path = system_folder / "run_records.ndjson";
  std::vector<json> cards = read_ndjson_records(cards_path);
  std::vector<json> runs = read_ndjson_records(runs_path);

  json card_entries = json::array();
  for (size_t i = 0; i < cards.size() && i < kEntries; ++i) card_entries.push_back(card_entry(cards[i]));
  json run_entries = json::array();
  for (size_t i = 0; i < runs.size() && i < kEntries; ++i) run_entries.push_back(run_entry(runs[i]));
  json hints = json::array();
  // The hints get all the parsed runs, not just the listed 50, so their totals can be larger than
  // what the run list shows.
  for (size_t i = 0; i < card_entries.size() && i < kHints; ++i) hints.push_back(routing_hint(card_entries[i], runs));

  json cards_stats = file_stats(cards_path);
  json runs_stats = file_stats(runs_path);
  json warnings = json::array();
  if (!cards_stats["exists"].get<bool>()) {
    warnings.push_back("model cards file missing: " + text::to_utf8_lossy(cards_path.string()));
  }
  if (!runs_stats["exists"].get<bool>()) {
    warnings.push_back("RunRecords file missing: " + text::to_utf8_lossy(runs_path.string()));
  }
  return json{{"authority", {{"finalGateOwner", "Opus"}, {"reader", "ZadorUZA"}, {"writer", "holmvane_eval.py"}}},
              {"checkedAtUnixMs", now_unix_ms()},
              {"modelCards", std::move(card_entries)},
              {"modelCardsFile", std::move(cards_stats)},
              {"readOnly", true},
              {"recentRunRecords", std::move(run_entries)},
              {"routingHints", std::move(hints)},
              {"runRecordSummary", run_summary(runs)},
              {"runRecordsFile", std::move(runs_stats)},
              {"schema", "zadoruza.holmvane_control_plane_status.v1"},
              {"source", "holmvane/system cards"},
              {"systemDir", text::to_utf8_lossy(system_folder.string())},
              {"warnings", std::move(warnings)}};
}

json holmvane_control_plane_status() { return holmvane_control_plane_status(folders::control_plane_folder_default()); }

CommandResult holmvane_control_plane_status_command(CommandCall&) {
  return ordered_json(holmvane_control_plane_status());
}

}  // namespace velto
