/*
 * Carries one fabric task from claim to completion. The claim's reply supplies the task, the
 * task's payload supplies both the policy and the adapter's input, and an AdapterOutcome takes
 * success or failure on to the journal, the completion request and the command's record. The order
 * matters: the read gate decides whether an adapter runs at all, and the completion request
 * reports whether the journal was written. An adapter failure is treated as data and still
 * completed, while a failed request or journal write ends the pass with an error.
 */
#include "runtime_bridge/fabric_worker.hpp"

#include <optional>

#include "base/records.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "runtime_bridge/fabric_client.hpp"
#include "runtime_bridge/path_search.hpp"
#include "runtime_bridge/skill_detect.hpp"
#include "runtime_bridge/worker_roots.hpp"
#include "secondvelto/rag_policy.hpp"

namespace velto {
namespace {

constexpr const char* kJournal = "fabric_worker_postflight.jsonl";
constexpr const char* kPostflightLabel = "Fabric worker postflight";

// The member when the value is an object that has it (null included).
const json* member(const json& value, const char* key) {
  // Text, arrays and null have no members, so callers may probe a value of any JSON type. The
  // returned pointer refers into `value` and is good only while that value lives unchanged.
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

json member_or_null(const json& value, const char* key) {
  const json* found = member(value, key);
  return found ? *found : json(nullptr);
}

// Missing, null and non-text members all come back as empty text. A task without a usable "kind"
// therefore reaches run_adapter as "" and is refused there as unsupported.
std::string text_member(const json& value, const char* key) {
  const json* found = member(value, key);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

// "ragPolicy", else "rag_policy"; one that does not read as an envelope counts as none.
std::optional<RagPolicyEnvelope> task_policy(const json& payload) {
  const json* policy = member(payload, "ragPolicy");
  // The second spelling is tried only when the first is absent. A "ragPolicy" that is present but
  // null or unreadable still wins, and the task then counts as having no policy.
  if (policy == nullptr) policy = member(payload, "rag_policy");
  if (policy == nullptr) return std::nullopt;
  auto decoded = decode_rag_policy(*policy);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// What an adapter run, or the refusal to run one, leaves for the rest of the pass. `ok` decides
// whether `value` or `error` becomes the response text.
struct AdapterOutcome {
  bool ok = false;
  json value;         // the adapter's value, or {"error", ...} on failure
  std::string error;  // the failure message
};

AdapterOutcome failed(std::string message, json value = json::object()) {
  // The message is copied here because the next line moves it into `error`. Members the caller
  // passed in stay, so an unsupported kind yields both "error" and "unsupportedKind".
  value["error"] = message;
  return {false, std::move(value), std::move(message)};
}

Result<json> run_path_search(const std::string& root, const json& payload) {
  // "query" when present (a non-text one searches for nothing), else "prompt".
  const json* query = member(payload, "query");
  std::string text = query ? (query->is_string() ? query->get<std::string>() : "") : text_member(payload, "prompt");
  return path_search(root, text, 20, true, std::string("all"));
}

// Checks the kind first, then the root, and only then touches the file system. Each refusal
// becomes a failed outcome instead of an error, so work_one_task can still complete the task.
AdapterOutcome run_adapter(const std::string& kind, const json& payload) {
  bool search = kind == "local-search-scout";
  if (!search && kind != "workspace-skill-detect") {
    return failed("no deterministic ZadorUZA worker adapter exists for fabric task kind '" + kind + "'",
                  json{{"unsupportedKind", kind}});
  }
  std::string root = text_member(payload, "root");
  // The root comes from the task's payload, so it is checked against the worker's workspaces
  // before either adapter receives it.
  if (auto allowed = check_fabric_worker_root(root, fabric_worker_workspaces()); !allowed) {
    return failed(allowed.error());
  }
  Result<json> value = search ? run_path_search(root, payload) : workspace_skill_detect(root);
  if (!value) return failed(value.error());
  return {true, std::move(*value), ""};
}

// The command's record; `task` null is the pass that found nothing to claim.
json once_result(const FabricWorkerArgs& args, const std::string& worker_id, json task, json completed,
                 std::string response, json warnings, json error) {
  return json{{"account", args.account},
              {"completed", std::move(completed)},
              {"error", std::move(error)},
              {"model", args.model},
              {"pollMs", args.poll_ms ? json(*args.poll_ms) : json(nullptr)},
              {"provider", args.provider},
              {"ragNodeId", args.rag_node_id},
              {"response", std::move(response)},
              {"schema", "zadoruza.go_fabric_worker_once.v1"},
              {"task", std::move(task)},
              {"warnings", std::move(warnings)},
              {"workerId", worker_id}};
}

json claim_body(const FabricWorkerArgs& args, const std::string& worker_id) {
  // An unset filter is sent as an empty list and a set one as a list of one: "" gives [], "a"
  // gives ["a"].
  auto one_or_none = [](const std::string& value) {
    return value.empty() ? json::array() : json::array({value});
  };
  return json{{"maxRank", args.max_rank ? json(*args.max_rank) : json(nullptr)},
              {"nodeIds", one_or_none(args.node_id)},
              {"squads", one_or_none(args.squad)},
              {"teams", one_or_none(args.team)},
              {"workerId", worker_id}};
}

// Appends the post-flight record when the policy's write gate allows it; true when written.
Result<bool> journal_postflight(const json& task, const json& result, const json& policy, bool write_allowed) {
  // A closed write gate is not an error: the result is false, no file path is looked up, and the
  // summary later shows "recorded" as false.
  if (!write_allowed) return false;
  auto path = app_data_file(kJournal);
  if (!path) return path.failure();
  json record = {{"kind", member_or_null(task, "kind")},
                 {"label", kPostflightLabel},
                 {"ragPolicy", policy},
                 {"recordedAt", now_rfc3339()},
                 {"result", result},
                 {"schema", "zadoruza.fabric_worker_postflight.v1"},
                 {"taskId", member_or_null(task, "id")}};
  if (auto appended = append_json_line(*path, record, FileAccess::owner_only); !appended) return appended.failure();
  return true;
}

}  // namespace

Result<json> work_one_task(const FabricWorkerArgs& args) {
  std::string worker_id = text::is_blank(args.worker_id) ? "zadoruza-worker" : args.worker_id;
  auto claimed = fabric_post_json("/claim", claim_body(args, worker_id));
  if (!claimed) return claimed.failure();
  json task = member_or_null(*claimed, "task");
  // Finding no task is a successful pass. The record has a null task, a null completion and a null
  // error, and only the warning tells why nothing was done.
  if (task.is_null()) {
    return once_result(args, worker_id, nullptr, nullptr, "", json::array({"No matching queued task was claimable."}),
                       nullptr);
  }

  json payload = member(task, "payload") ? task["payload"] : json::object();
  std::optional<RagPolicyEnvelope> envelope = task_policy(payload);
  // Made once so that the preflight, the journal record and the postflight summary all show the
  // same policy.
  json policy = rag_policy_json(envelope);
  bool read_allowed = rag_read_enabled(envelope);
  // Built before the adapter runs, so "checkedAt" is the time of the policy check and not of the
  // work. It is attached to the result further down.
  json preflight = {{"checkedAt", now_rfc3339()},
                    {"kind", member_or_null(task, "kind")},
                    {"ragPolicy", policy},
                    {"readAllowed", read_allowed},
                    {"schema", "zadoruza.fabric_worker_rag_preflight.v1"},
                    {"taskId", member_or_null(task, "id")}};

  // A denied read skips the adapter entirely, so neither the root nor the payload's query is
  // looked at.
  AdapterOutcome outcome = read_allowed ? run_adapter(text_member(task, "kind"), payload)
                                        : failed("RAG read policy denied fabric worker context retrieval.");

  bool write_allowed = rag_write_gate(envelope);
  // The journal receives the bare adapter value, before the preflight and postflight members are
  // added to it. It has to be written first because the postflight summary reports whether that
  // worked.
  auto recorded = journal_postflight(task, outcome.value, policy, write_allowed);
  if (!recorded) return recorded.failure();
  json postflight = {{"label", kPostflightLabel},
                     {"ragPolicy", policy},
                     {"recorded", *recorded},
                     {"schema", "zadoruza.fabric_worker_postflight_summary.v1"},
                     {"writeAllowed", write_allowed}};

  // The response text must be taken before the next statement moves the value away.
  std::string response = outcome.ok ? dump_compact(outcome.value) : outcome.error;
  // Adapter values that are not objects are wrapped as {"value": ...}, since the two policy
  // members below can only be set on an object.
  json result = outcome.value.is_object() ? std::move(outcome.value) : json{{"value", std::move(outcome.value)}};
  result["ragPreflight"] = std::move(preflight);
  result["ragPostflight"] = std::move(postflight);

  const json* task_id = member(task, "id");
  if (task_id == nullptr || !task_id->is_string()) return fail("claimed task has no id");
  // The daemon is told of success and failure through the same request. On success "error" is an
  // empty text, while the command's own record uses null for it.
  auto completed = fabric_post_json("/complete", json{{"error", outcome.ok ? "" : outcome.error},
                                                      {"result", std::move(result)},
                                                      {"success", outcome.ok},
                                                      {"taskId", *task_id},
                                                      {"workerId", worker_id}});
  if (!completed) return completed.failure();
  if (outcome.ok) return once_result(args, worker_id, std::move(task), std::move(*completed), response, json::array(), nullptr);
  return once_result(args, worker_id, std::move(task), std::move(*completed), response, json::array({outcome.error}),
                     outcome.error);
}

CommandResult go_fabric_work_once_command(CommandCall& call) {
  FabricWorkerArgs args = fabric_worker_args(call.args);
  auto result = work_one_task(args);
  if (!result) return result.failure();
  return ordered_json(*result);
}

}  // namespace velto
