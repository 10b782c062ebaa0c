/*
 * Translates commands into requests to the task daemon and reshapes its task list for display. The
 * changing commands read their arguments, build a body with a fixed set of members and pass on the
 * daemon's reply as it came. The reading commands fetch the full list each time and filter it here
 * by node. The blackboard goes one step further and maps each kept task to an entry. No tasks are
 * held between calls.
 */
#include "runtime_bridge/fabric_tasks.hpp"

#include "base/time.hpp"
#include "runtime_bridge/fabric_address.hpp"
#include "runtime_bridge/fabric_client.hpp"

namespace velto {
namespace {

// Limits the entries of one blackboard answer, not the tasks fetched or filtered.
constexpr size_t kBlackboardCap = 200;

// Shared by the changing commands: a failure keeps the client's error text, and a reply is passed
// on whatever its JSON type.
CommandResult post(const std::string& path, const json& body) {
  auto reply = fabric_post_json(path, body);
  if (!reply) return reply.failure();
  return ordered_json(*reply);
}

// The member when the task is an object that has it (null included).
const json* member(const json& task, const char* key) {
  if (!task.is_object()) return nullptr;
  auto found = task.find(key);
  return found == task.end() ? nullptr : &*found;
}

// A task belongs to a node if any one of the three members names it, so the same task can show up
// for its origin node and its target node. An empty id matches tasks that carry an empty text
// there.
bool names_node(const json& task, const std::string& node_id) {
  for (const char* key : {"nodeId", "targetNodeId", "originNodeId"}) {
    const json* value = member(task, key);
    if (value != nullptr && value->is_string() && value->get_ref<const std::string&>() == node_id) return true;
  }
  return false;
}

// Exact, case-sensitive matches; "pending" and every unknown status end as "PROPOSE".
std::string entry_type(const std::string& status) {
  if (status == "completed") return "DONE";
  if (status == "failed") return "ESCALATE";
  if (status == "paused" || status == "cancelled") return "BLOCKED";
  if (status == "running") return "CLAIM";
  return "PROPOSE";
}

Result<json> tasks_for_node(const std::string& node_id) {
  auto tasks = fabric_fetch_tasks();
  if (!tasks) return tasks.failure();
  // The fetched list is handed over by move, as fabric_task_list takes its tasks apart.
  return fabric_task_list(std::move(*tasks), node_id, true);
}

}  // namespace

Result<std::vector<json>> fabric_fetch_tasks() {
  auto reply = fabric_get_json("/tasks");
  if (!reply) return reply.failure();
  const json* tasks = member(*reply, "tasks");
  // A reply without a "tasks" array counts as no tasks, not as an error; only a failed request
  // fails.
  if (tasks == nullptr || !tasks->is_array()) return std::vector<json>{};
  return tasks->get<std::vector<json>>();
}

// With `filter` false every task is kept, even one that is no object, and the node id is merely
// echoed. Tasks keep the daemon's order.
json fabric_task_list(std::vector<json> tasks, const std::string& node_id, bool filter) {
  json kept = json::array();
  for (auto& task : tasks) {
    if (!filter || names_node(task, node_id)) kept.push_back(std::move(task));
  }
  // Taken before the list is moved into the answer, since a moved-from list no longer has its
  // size.
  size_t total = kept.size();
  return json{{"nodeId", node_id},
              {"schema", "zadoruza.go_fabric_tasks.v1"},
              {"tasks", std::move(kept)},
              {"total", total},
              {"url", fabric_base_url()}};
}

// Tolerates incomplete tasks: each member has a substitute, so even a value that is no object
// gives an entry, with agent "fabric", subject "task" and status "pending".
json blackboard_entry(const json& task, const std::string& node_id) {
  const json* updated = member(task, "updatedAt");
  const json* created = member(task, "createdAt");
  // The first member present wins, even if it holds null, and it is copied without a check of its
  // format. The current time is used only when both are missing.
  json ts = updated ? *updated : created ? *created : json(now_rfc3339());
  const json* worker = member(task, "workerId");
  const json* status_member = member(task, "status");
  // Held as a text because it is used twice: mapped to the entry type and passed on unmapped, so
  // "paused" gives "BLOCKED" beside "paused".
  std::string status = status_member && status_member->is_string() ? status_member->get<std::string>() : "pending";
  const json* kind = member(task, "kind");
  const json* id = member(task, "id");
  const json* result = member(task, "result");
  // The subject prefers the kind over the id and keeps its JSON type, while the agent must be a
  // text or is replaced.
  return json{{"agent", worker && worker->is_string() ? *worker : json("fabric")},
              {"body", result ? *result : json(nullptr)},
              {"entryType", entry_type(status)},
              {"nodeId", node_id},
              {"subject", kind ? *kind : id ? *id : json("task")},
              {"ts", std::move(ts)},
              {"workPackageStatus", status}};
}

CommandResult compile_go_fabric_plan_command(CommandCall& call) {
  json nodes = call.args.list("nodes");
  json packet_policy = call.args.any("packetPolicy");
  // Nodes and policy are forwarded without a look inside; judging them is left to the daemon.
  return post("/compile", json{{"nodes", std::move(nodes)}, {"packetPolicy", std::move(packet_policy)}});
}

CommandResult go_fabric_enqueue_task_command(CommandCall& call) {
  const ArgReader& a = call.args;
  std::string node_id = a.text("nodeId");
  // Optional texts that are absent are sent as "", so the body has the same members in each
  // request.
  std::string origin = a.opt_text("originNodeId").value_or("");
  std::string target = a.opt_text("targetNodeId").value_or("");
  std::string permission = a.opt_text("permission").value_or("");
  std::string team = a.text("team");
  std::string squad = a.opt_text("squad").value_or("");
  std::string kind = a.text("kind");
  int64_t rank = a.i64("rank");
  // A missing payload becomes an empty object, not null.
  json payload = a.opt_any("payload").value_or(json::object());
  return post("/enqueue", json{{"kind", kind},
                               {"nodeId", node_id},
                               {"originNodeId", origin},
                               {"payload", std::move(payload)},
                               {"permission", permission},
                               {"rank", rank},
                               {"squad", squad},
                               {"targetNodeId", target},
                               {"team", team}});
}

CommandResult go_fabric_control_task_command(CommandCall& call) {
  const ArgReader& a = call.args;
  std::string task_id = a.text("taskId");
  std::string action = a.text("action");
  std::string reason = a.opt_text("reason").value_or("");
  std::string node_id = a.opt_text("nodeId").value_or("");
  std::string team = a.opt_text("team").value_or("");
  std::string squad = a.opt_text("squad").value_or("");
  std::string kind = a.opt_text("kind").value_or("");
  // The rank stays optional so that "not given" is sent as null and can be told from a rank of 0.
  std::optional<int64_t> rank = a.opt_i64("rank");
  std::string origin = a.opt_text("originNodeId").value_or("");
  std::string permission = a.opt_text("permission").value_or("");
  return post("/control", json{{"action", action},
                               {"kind", kind},
                               {"nodeId", node_id},
                               {"originNodeId", origin},
                               {"permission", permission},
                               {"rank", rank ? json(*rank) : json(nullptr)},
                               {"reason", reason},
                               {"squad", squad},
                               {"taskId", task_id},
                               {"team", team}});
}

CommandResult go_fabric_compact_tasks_command(CommandCall& call) {
  int64_t keep_last = call.args.i64("keepLast");
  int64_t max_age = call.args.i64("maxTerminalAgeHours");
  bool dry_run = call.args.boolean("dryRun");
  // The numbers go out unchecked, negative ones included, and a dry run is requested by the flag
  // alone; the command does nothing different itself.
  return post("/compact", json{{"dryRun", dry_run}, {"keepLast", keep_last}, {"maxTerminalAgeHours", max_age}});
}

CommandResult go_fabric_update_compaction_schedule_command(CommandCall& call) {
  bool enabled = call.args.boolean("enabled");
  int64_t interval = call.args.i64("intervalMinutes");
  int64_t keep_last = call.args.i64("keepLast");
  int64_t max_age = call.args.i64("maxTerminalAgeHours");
  // Sends the four settings together, so a caller must supply them all even to change one.
  return post("/compaction-schedule", json{{"enabled", enabled},
                                           {"intervalMinutes", interval},
                                           {"keepLast", keep_last},
                                           {"maxTerminalAgeHours", max_age}});
}

CommandResult go_fabric_tasks_command(CommandCall&) {
  auto tasks = fabric_fetch_tasks();
  if (!tasks) return tasks.failure();
  // The empty node id goes with the disabled filter; with the filter on it would keep only tasks
  // naming an empty node.
  return ordered_json(fabric_task_list(std::move(*tasks), "", false));
}

CommandResult go_fabric_tasks_for_node_command(CommandCall& call) {
  auto list = tasks_for_node(call.args.text("nodeId"));
  if (!list) return list.failure();
  return ordered_json(*list);
}

CommandResult go_fabric_node_blackboard_command(CommandCall& call) {
  std::string node_id = call.args.text("nodeId");
  // The id is kept in a variable because it is needed again for each entry and for the answer.
  auto list = tasks_for_node(node_id);
  if (!list) return list.failure();
  json entries = json::array();
  for (const auto& task : (*list)["tasks"]) {
    // The cap keeps the first 200 tasks in the daemon's order, which are not necessarily the
    // newest.
    if (entries.size() == kBlackboardCap) break;
    entries.push_back(blackboard_entry(task, node_id));
  }
  // Counted after the cap and before the move: 250 matching tasks give a total of 200.
  size_t total = entries.size();
  return ordered_json(json{{"entries", std::move(entries)},
                           {"error", nullptr},
                           {"fetchedAt", now_rfc3339()},
                           {"nodeId", node_id},
                           {"schema", "zadoruza.node_blackboard.v1"},
                           {"total", total}});
}

}  // namespace velto
