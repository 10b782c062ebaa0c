/*
 * Implements two agent tools that answer with plain text. One counts the finished steps of a plan,
 * emits the plan as an event and records a shortened copy; the other fetches a catalogue and
 * renders it. Neither reports bad input as an error.
 */
#include "agent/planning_tools.hpp"

#include "agent/companion_client.hpp"
#include "agent/conversation.hpp"
#include "agent/tool_executor.hpp"
#include "app/app.hpp"

namespace velto {
namespace {

constexpr size_t kPlanRecordBytes = 2000;

}  // namespace

std::string update_plan_tool(const ToolContext& context, const json& arguments) {
  json steps = json::array();
  // Missing steps count as an empty plan and answer 0/0. A "steps" value that is not an array is
  // still emitted and recorded as given, also with 0/0.
  if (arguments.is_object() && arguments.contains("steps")) steps = arguments["steps"];
  size_t total = 0, done = 0;
  if (steps.is_array()) {
    total = steps.size();
    for (const auto& step : steps) {
      if (step.is_object() && step.contains("status") && step["status"] == "done") ++done;
    }
  }
  ordered_json payload = {{"id", context.agent_id}, {"steps", ordered_json(steps)}};
  context.app.emit("agent-plan", payload);
  record_plan_memory(context.agent_id, truncate_with_marker(dump_compact(steps), kPlanRecordBytes));
  return "[ok] plan updated \u2014 " + std::to_string(done) + "/" + std::to_string(total) + " steps done.";
}

std::string list_options_tool(const ToolContext& context, const json& arguments) {
  std::string category = tool_arg_text(arguments, "category");
  auto reply = services_get(catalog_path(category), context.cancel);
  std::optional<std::string> rendered;
  // An empty category is passed on as no category at all. A failed request and a reply that cannot
  // be rendered both end in the same "unavailable" text.
  if (reply) rendered = tool_catalog_text(*reply, category.empty() ? std::nullopt : std::optional<std::string_view>(category));
  if (!rendered) return "[options] catalog unavailable (velto-services not running).";
  return std::move(*rendered);
}

}  // namespace velto
