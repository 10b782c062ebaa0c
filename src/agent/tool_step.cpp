/*
 * Carries one tool call from its announcement to the transcript. The guards answer first, and only
 * a call they let through reaches execute_tool_call; either answer then goes through the same
 * stages of advice, swarm heads-up, memory and echo before it joins state.messages. A cancelled
 * run leaves early, without a ToolMessage.
 */
#include "agent/tool_step.hpp"

#include "agent/companion_client.hpp"
#include "agent/swarm_edits.hpp"
#include "agent/tool_executor.hpp"
#include "agent/tool_guards.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr size_t kAnnouncedArgsBytes = 4000;

bool changes_a_file(const std::string& name) { return name == "write_file" || name == "edit" || name == "apply_patch"; }

std::optional<std::string> path_argument(const json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto found = arguments.find("path");
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void stopped(const LoopState& state) { loop_token(state, "\n[stopped]\n"); }

}  // namespace

ToolStepEnd handle_tool_call(LoopState& state, const ToolCall& call) {
  const std::string arguments = dump_compact(call.arguments);
  loop_token(state, "\n\U0001F527 " + call.name + " " + truncate_with_marker(arguments, kAnnouncedArgsBytes) + "\n");
  // Counts by the full arguments, not the shortened announcement, so two long writes that differ
  // only near their end are separate calls.
  const uint64_t count = ++state.repeats[call.name + "|" + arguments];
  if (state.cancelled()) {
    stopped(state);
    return ToolStepEnd::cancelled;
  }
  std::string result;
  if (auto refusal = guard_tool_call(call, state.workspace, state.tool_context.seen_paths)) {
    result = std::move(*refusal);
  } else {
    result = execute_tool_call(state.tool_context, call);
    // The cancel may have cut the tool short, so its result is dropped instead of recorded.
    if (state.cancelled()) {
      stopped(state);
      return ToolStepEnd::cancelled;
    }
  }
  const bool routine = call.name == "run_command" || call.name == "invoke_self" || call.name.starts_with("mcp__");
  // The ninth identical call is the first to get advice, even if it was blocked; run_command,
  // invoke_self and MCP calls are exempt at any count.
  if (count >= kStuckRepeats && !routine) result = advise_when_stuck(state, call, count, std::move(result));
  if (result.starts_with("[ok]") && changes_a_file(call.name)) {
    state.edited_this_step = true;
    if (auto path = path_argument(call.arguments)) {
      // Added at the end, so the result still begins with "[ok]".
      if (auto heads_up = note_swarm_edit(*path, state.args.id)) result += *heads_up;
    }
  }
  record_tool_memory(state.args.id, call.name, arguments, result);
  loop_token(state, "\u21b3 " + result + "\n");
  state.messages.push_back(ToolMessage{call.id, call.name, result});
  return ToolStepEnd::answered;
}

}  // namespace velto
