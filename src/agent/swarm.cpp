/*
 * Splits an agent's work into subtasks, runs each in an agent loop of its own and folds the
 * answers into one text. invoke_self reads the tasks, takes their number from the shared budget,
 * drops those the budget doesn't cover and blocks in run_sub_agents until the rest have ended.
 * Sub-agents run on the global executor and report through a channel, which is the only way their
 * results come back. The budget is the state shared with other agents of the tree, so it changes
 * only by atomic steps.
 */
#include "agent/swarm.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "agent/agent_loop.hpp"
#include "agent/conversation.hpp"
#include "agent/run_events.hpp"
#include "base/env.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr size_t kTaskShownBytes = 80;
constexpr size_t kAnswerShownBytes = 280;
constexpr size_t kSummaryBytes = 16'000;

// Zero must not get through: with a width of 0, run_sub_agents would start nothing and wait
// forever for a first result.
uint64_t positive_env(const char* name, uint64_t fallback) {
  auto value = env::get(name);
  if (!value) return fallback;
  auto parsed = env::parse_unsigned(*value, std::numeric_limits<uint64_t>::max());
  return parsed && *parsed > 0 ? *parsed : fallback;
}

// What one sub-agent sends back. Results arrive in any order, so each carries its number and task.
struct SubAgentEnd {
  size_t number = 0;  // from 1, in task order
  std::string task;
  Result<AgentLoopEnd> result = fail("not run");
};

// Copies the parent's settings, among them the handle to the same budget, then clears history and
// images so that the subtask's text stands alone. Ids nest: the second child of "r" is "r::sub2",
// and its first child is "r::sub2::sub1".
AgentLoopArgs sub_agent_args(const AgentLoopArgs& parent, size_t number, const std::string& task) {
  AgentLoopArgs args = parent;
  args.id = parent.id + "::sub" + std::to_string(number);
  args.prompt = task;
  args.history.clear();
  args.images.clear();
  args.swarm = true;
  return args;
}

// Starts the sub-agents in task order, never more than `width` at once, and collects them
// in the order they end. Every sub-agent has ended when this returns.
std::vector<SubAgentEnd> run_sub_agents(const AgentLoopArgs& parent, const std::vector<std::string>& tasks,
                                        size_t width) {
  // Each spawned job holds its own reference, so the channel lives until the last sender is done
  // with it.
  auto ended = std::make_shared<Channel<SubAgentEnd>>();
  size_t next = 0;
  // Runs only on the calling thread, so `next` needs no lock. The spawned job captures copies and
  // never touches this function's locals.
  auto start = [&] {
    size_t number = next + 1;
    AgentLoopArgs args = sub_agent_args(parent, number, tasks[next]);
    ++next;
    Executor::global().spawn([ended, number, args = std::move(args)] {
      SubAgentEnd end{number, args.prompt, fail("sub-agent did not finish")};
      // An exception must still lead to a send, because the loop below waits for one result per
      // task.
      try {
        end.result = agent_loop(args);
      } catch (const std::exception& e) {
        end.result = fail(std::string("internal error: ") + e.what());
      }
      ended->send(std::move(end));
    });
  };
  while (next < tasks.size() && next < width) start();
  std::vector<SubAgentEnd> out;
  // Each result frees one place for the next task. With 5 tasks and a width of 2, tasks 1 and 2
  // start at once, the first three results start 3, 4 and 5, and the last two start nothing.
  while (out.size() < tasks.size()) {
    out.push_back(std::move(*ended->receive()));
    if (next < tasks.size()) start();
  }
  return out;
}

}  // namespace

// With 3 left and 5 wanted it grants 3 and leaves 0. What is taken is never given back, so the
// budget limits the spawns of the whole tree, not how many run at once.
uint64_t SwarmBudget::take(uint64_t wanted) {
  uint64_t left = left_.load();
  for (;;) {
    uint64_t granted = std::min(wanted, left);
    if (granted == 0) return 0;
    // A failed exchange reloads `left`, so the grant is worked out again from the current amount
    // and two callers can't take the same units.
    if (left_.compare_exchange_weak(left, left - granted)) return granted;
  }
}

uint64_t swarm_budget_from_env() { return positive_env("ZADORUZA_SWARM_BUDGET", kDefaultSwarmBudget); }

size_t swarm_width_from_env() {
  // Clamped before the cast, so a large value isn't cut to a small one where size_t is narrower
  // than 64 bits.
  return static_cast<size_t>(
      std::min<uint64_t>(positive_env("ZADORUZA_SWARM_WIDTH", kDefaultSwarmWidth), std::numeric_limits<size_t>::max()));
}

std::vector<std::string> swarm_tasks(const json& arguments) {
  std::vector<std::string> tasks;
  const json* value = nullptr;
  if (arguments.is_object()) {
    auto found = arguments.find("tasks");
    if (found != arguments.end()) value = &*found;
  }
  if (value == nullptr) return tasks;
  if (value->is_array()) {
    for (const auto& item : *value) {
      // Items that aren't strings are dropped one by one here, while a text holding such an array
      // is kept whole: the array ["a", 1] gives the task "a", but the same array sent as text is a
      // single task.
      if (item.is_string()) tasks.push_back(item.get<std::string>());
    }
    return tasks;
  }
  if (!value->is_string()) return tasks;
  const std::string& text = value->get_ref<const std::string&>();
  json parsed = parse_json_or_discarded(text::trim(text));
  bool all_strings = parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const json& item) {
                       return item.is_string();
                     });
  // The text is returned as sent, untrimmed. An empty array in text form passes the test above and
  // gives no tasks.
  if (!all_strings) return {text};
  for (const auto& item : parsed) tasks.push_back(item.get<std::string>());
  return tasks;
}

std::string invoke_self(const AgentLoopArgs& parent, const json& arguments) {
  std::vector<std::string> tasks = swarm_tasks(arguments);
  if (tasks.empty()) {
    return "[invoke_self] no tasks provided \u2014 pass a non-empty `tasks` array of subtask prompts.";
  }
  const uint64_t wanted = tasks.size();
  // An agent without a budget is granted nothing and so can't spawn.
  const uint64_t granted = parent.budget ? parent.budget->take(wanted) : 0;
  if (granted == 0) {
    return "[invoke_self] swarm spawn budget exhausted \u2014 " + std::to_string(wanted) +
           " more requested but the tree-wide ceiling is reached. Raise ZADORUZA_SWARM_BUDGET if you need a bigger "
           "run, or finish with the work already done.";
  }
  // The first tasks are kept, in the order they were given.
  tasks.resize(granted);
  const size_t width = swarm_width_from_env();
  std::string note = granted < wanted ? " (budget capped " + std::to_string(wanted) + "\u2192" + std::to_string(granted) + ")"
                                      : std::string();
  if (parent.app) {
    emit_agent_token(*parent.app, parent.id,
                     "\n\U0001F331 invoke_self: spawning " + std::to_string(granted) + " subagent(s) on " + parent.model +
                         " (\u2264" + std::to_string(width) + " at a time)" + note + "\u2026\n");
  }
  std::vector<SubAgentEnd> ends = run_sub_agents(parent, tasks, width);
  size_t completed = 0;
  std::string lines;
  for (const auto& end : ends) {
    lines += "[sub " + std::to_string(end.number) + "] " + truncate_with_marker(end.task, kTaskShownBytes);
    if (end.result) {
      // A failed sub-agent counts as spawned but not as completed: three spawned with one failure
      // reads "2/3".
      ++completed;
      lines += " \u2192 " + truncate_with_marker(end.result->text, kAnswerShownBytes) + "\n";
    } else {
      lines += " \u2192 ERROR: " + end.result.error() + "\n";
    }
  }
  if (parent.app) {
    emit_agent_token(*parent.app, parent.id,
                     "\U0001F331 invoke_self: " + std::to_string(completed) + "/" + std::to_string(granted) +
                         " subagent(s) completed.\n");
  }
  return truncate_with_marker(
      "Spawned " + std::to_string(granted) + " subagent(s); " + std::to_string(completed) + " completed.\n\n" + lines,
      kSummaryBytes);
}

}  // namespace velto
