/*
 * Records engine events in a journal of JSON lines and folds that journal into a matrix with one
 * card per engine. Recording wraps the caller's payload in an envelope and appends it; the matrix
 * is recomputed from the whole journal at each request, so no tallies are held between calls.
 * Reading is bounded in size and skips broken lines, but an oversized or non-UTF-8 journal fails
 * as a whole. The benchmark is independent of the journal: it measures a path lookup and a port
 * probe when asked.
 */
#include "runtime_bridge/engine_telemetry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "base/records.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "runtime_bridge/fabric_address.hpp"

namespace velto {
namespace {

// Running totals for one engine id. "used" counts every event, so it can exceed successes plus
// failures when an outcome is missing or is another text.
struct EngineTally {
  std::vector<std::string> recent_use_cases;
  uint64_t used = 0;
  uint64_t successes = 0;
  uint64_t failures = 0;
  std::string last_stage;
};

// The member under `key`, else under `fallback`; a text is taken, anything else is `otherwise`.
std::string text_member(const json& source, const char* key, const char* fallback, const char* otherwise) {
  if (!source.is_object()) return otherwise;
  auto found = source.find(key);
  // The fallback is tried only when the first key is missing; a first key that holds a non-text
  // leads straight to `otherwise`.
  if (found == source.end() && fallback != nullptr) found = source.find(fallback);
  if (found == source.end() || !found->is_string()) return otherwise;
  return found->get<std::string>();
}

// Events must be fed in journal order, since the last stage depends on it. An event without a
// usable engine id is gathered under "unknown", not dropped.
void tally_event(std::map<std::string, EngineTally>& tallies, const json& event) {
  // Recorded events carry their data in "payload", and a line without that member is read as the
  // data itself. If the payload is not an object, each lookup falls back to its default.
  const json& source = event.is_object() && event.contains("payload") ? event["payload"] : event;
  EngineTally& tally = tallies[text_member(source, "engineId", "engine_id", "unknown")];
  std::string outcome = text_member(source, "outcome", nullptr, "");
  std::string stage = text_member(source, "stage", nullptr, "");
  std::string use_case = text_member(source, "useCase", "use_case", "");
  tally.used += 1;
  if (outcome == "success") tally.successes += 1;
  if (outcome == "failure") tally.failures += 1;
  // At most three non-empty use cases are kept, repeats included; once three are held, later
  // events add none.
  if (!use_case.empty() && tally.recent_use_cases.size() < 3) tally.recent_use_cases.push_back(use_case);
  // A later stage replaces the earlier one, while an event without a stage leaves it in place.
  if (!stage.empty()) tally.last_stage = stage;
}

// The rate is failures over all events, not over decided ones: 4 events with 1 success and 2
// failures give a rate of 0.5 and a routing score of -1. The counters become doubles before the
// subtraction, as unsigned ones would wrap below zero.
ordered_json engine_card(const std::string& id, const EngineTally& tally) {
  double rate = tally.used == 0 ? 0.0 : static_cast<double>(tally.failures) / static_cast<double>(tally.used);
  ordered_json telemetry{
      {"failure_count", tally.failures},
      {"failure_rate", rate},
      {"last_stage", tally.last_stage},
      {"recent_use_cases", tally.recent_use_cases},
      {"routing_score", static_cast<double>(tally.successes) - static_cast<double>(tally.failures)},
      {"success_count", tally.successes},
      {"used_count", tally.used},
      {"verification_evidence", {"real event log row"}},
  };
  return ordered_json{
      {"activation", "event-log"},
      {"ai_type_class", "observed"},
      {"communication_protocol", "webkitgtk-command"},
      {"id", id},
      {"language_class", "runtime-bridge"},
      {"made_status", "built"},
      {"name", id},
      {"preferred_encoding", "json"},
      {"preferred_transport", "local-app-data"},
      {"role", "Observed from real ZadorUZA engine_events.jsonl telemetry."},
      {"source_matrix", "engine_events.jsonl"},
      {"stage", tally.last_stage.empty() ? std::string("unknown") : tally.last_stage},
      {"telemetry", std::move(telemetry)},
  };
}

// The journal's text; an empty text when there is none yet.
Result<std::string> read_journal(const std::filesystem::path& path) {
  struct stat st{};
  // lstat looks at the link itself, so a dangling symbolic link is not mistaken for a journal that
  // does not exist yet; it fails in the stat below instead.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
  auto too_large = [&] { return fail("engine event log too large: " + text::to_utf8_lossy(path.string())); };
  // The size check refuses a large journal before any of it is read. The limited read after it
  // covers a file that grows between the two steps.
  if (static_cast<uint64_t>(st.st_size) > kEngineJournalLimit) return too_large();
  auto read = read_file_up_to(path, kEngineJournalLimit);
  if (!read) return read.failure();
  if (read->too_large) return too_large();
  // The text ends up in JSON answers, so one invalid byte sequence anywhere refuses the whole
  // journal.
  if (!text::is_valid_utf8(read->bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(read->bytes);
}

// The steady clock is used so that a change of the system time can't distort a latency.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Gives each check the same members in the same order; `error` is null or a text, and `result`
// holds what was checked.
ordered_json benchmark_check(const char* engine_id, json error, const char* label, double latency, bool ok,
                             const char* operation, json result, const char* stage) {
  return ordered_json{{"engine_id", engine_id}, {"error", std::move(error)}, {"label", label},
                      {"latency_ms", latency},  {"ok", ok},                  {"operation", operation},
                      {"result", std::move(result)}, {"stage", stage}};
}

}  // namespace

Result<std::filesystem::path> engine_events_path() { return app_data_file("engine_events.jsonl"); }

std::optional<json> JsonLines::next_json_line() {
  while (position_ < text_.size()) {
    size_t end = text_.find('\n', position_);
    // The last line may lack its line feed; it then runs to the end of the text, and the position
    // moves past the end, which stops the loop.
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    // The position moves on before the parse, so a broken line is passed once and can't be met
    // again.
    position_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    json value = parse_json_or_discarded(line);
    // A line holding the JSON value null is a value too and is returned; only the empty optional
    // means the end.
    if (!value.is_discarded()) return value;
  }
  return std::nullopt;
}

CommandResult engine_matrix_of(const std::filesystem::path& path) {
  auto journal = read_journal(path);
  if (!journal) return journal.failure();
  std::map<std::string, EngineTally> tallies;
  uint64_t events = 0;
  // The reader holds a view and copies nothing, so the journal text must outlive it.
  JsonLines lines(*journal);
  while (auto event = lines.next_json_line()) {
    tally_event(tallies, *event);
    // Counts parsed lines only, which makes it equal to the sum of the cards' used counts.
    ++events;
  }
  ordered_json cards = ordered_json::array();
  // The map is sorted by id, so the cards come in the byte order of their ids, not in order of use
  // or score.
  for (const auto& [id, tally] : tallies) cards.push_back(engine_card(id, tally));
  ordered_json lake{
      {"event_log", text::to_utf8_lossy(path.string())}, {"events", events}, {"external_lake", nullptr}};
  return ordered_json{{"cards", std::move(cards)},
                      {"data_lake", std::move(lake)},
                      {"schema", "zadoruza.engine_matrix.v1"},
                      {"updated_at", now_rfc3339()}};
}

// The payload is stored as given, without checking its members; tally_event supplies defaults when
// the journal is read.
CommandResult record_engine_event_command(CommandCall& call) {
  json payload = call.args.any("payload");
  auto path = engine_events_path();
  if (!path) return path.failure();
  json event{{"payload", std::move(payload)}, {"recordedAt", now_rfc3339()}, {"schema", "zadoruza.engine_event.v1"}};
  if (auto appended = append_json_line(*path, event); !appended) return appended.failure();
  return ordered_json(nullptr);
}

CommandResult engine_matrix_command(CommandCall&) {
  auto path = engine_events_path();
  if (!path) return path.failure();
  return engine_matrix_of(*path);
}

CommandResult engine_benchmark_command(CommandCall& call) {
  auto start = std::chrono::steady_clock::now();
  std::optional<std::string> root = call.args.opt_text("root");
  ordered_json workspace;
  // Without a root, the check is still reported, as not ok, so the list has two entries in either
  // case.
  if (!root || text::is_blank(*root)) {
    workspace = benchmark_check("workspace-filesystem", "no workspace root configured", "Workspace path",
                                elapsed_ms(start), false, "exists", json::object(), "preflight");
  } else {
    std::error_code ec;
    // The error_code form does not throw for a failed lookup; such a path, for instance one behind
    // a closed folder, is reported as not existing.
    bool exists = std::filesystem::exists(*root, ec);
    double latency = elapsed_ms(start);
    workspace = benchmark_check("workspace-filesystem", exists ? json(nullptr) : json("workspace path does not exist"),
                                "Workspace path", latency, exists, "exists", json{{"root", *root}}, "preflight");
  }
  std::string url = fabric_base_url();
  bool reachable = probe_local_port(fabric_port());
  // Counted from the start of the command, so it includes the time of the workspace check as well
  // as the probe.
  double latency = elapsed_ms(start);
  ordered_json daemon = benchmark_check("go-fabric-daemon", reachable ? json(nullptr) : json(url + " is not reachable"),
                                        "Go fabric daemon", latency, reachable, "tcp-connect", json{{"url", url}},
                                        "runtime");
  return ordered_json{{"benchmarks", {std::move(workspace), std::move(daemon)}},
                      {"measured", true},
                      {"recommendations", ordered_json::array()},
                      {"root", root.value_or("")},
                      {"schema", "zadoruza.engine_benchmark_report.v1"},
                      {"updated_at", now_rfc3339()}};
}

}  // namespace velto
