// The task-fabric commands beyond its status: plans, task enqueue/control/compaction, the
// task lists and one node's blackboard. Requests go through the fabric client; replies of
// the daemon are returned unchanged, task lists are reshaped into records of our own.
#pragma once

#include <string>
#include <vector>

#include "app/command.hpp"

namespace velto {

// GET "/tasks": its "tasks" array, or an empty list when the reply has none.
Result<std::vector<json>> fabric_fetch_tasks();

// {"nodeId", "schema", "tasks", "total", "url"}; with a node, only the tasks whose "nodeId",
// "targetNodeId" or "originNodeId" is that exact text.
json fabric_task_list(std::vector<json> tasks, const std::string& node_id, bool filter);

// One blackboard entry of the node made from a task.
json blackboard_entry(const json& task, const std::string& node_id);

CommandResult compile_go_fabric_plan_command(CommandCall& call);
CommandResult go_fabric_enqueue_task_command(CommandCall& call);
CommandResult go_fabric_control_task_command(CommandCall& call);
CommandResult go_fabric_compact_tasks_command(CommandCall& call);
CommandResult go_fabric_update_compaction_schedule_command(CommandCall& call);
CommandResult go_fabric_tasks_command(CommandCall& call);
CommandResult go_fabric_tasks_for_node_command(CommandCall& call);
CommandResult go_fabric_node_blackboard_command(CommandCall& call);

}  // namespace velto
