// Sub-agents: the `invoke_self` tool hands independent subtasks to copies of the agent that
// run concurrently and report back, bounded by a spawn budget shared by the run's whole tree
// and by a width per call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace velto {

struct AgentLoopArgs;

class SwarmBudget {
 public:
  explicit SwarmBudget(uint64_t total) : left_(total) {}
  // Takes what it can of `wanted` in one atomic step and answers how much that was.
  uint64_t take(uint64_t wanted);
  uint64_t left() const { return left_.load(); }

 private:
  std::atomic<uint64_t> left_;
};

inline constexpr uint64_t kDefaultSwarmBudget = 1'000'000;
inline constexpr size_t kDefaultSwarmWidth = 16;

// ZADORUZA_SWARM_BUDGET and ZADORUZA_SWARM_WIDTH as unsigned decimals, untrimmed; unset,
// unparsable or 0 gives the default.
uint64_t swarm_budget_from_env();
size_t swarm_width_from_env();

// The subtasks of a call: the strings of a "tasks" array; a text holding a JSON array of
// strings; any other text as one task.
std::vector<std::string> swarm_tasks(const json& arguments);

// Runs the tool for an agent with these settings: at most the width of sub-agents at once,
// each an agent loop "{id}::sub{k}" with the subtask as its prompt. Answers the summary of
// their answers in the order they ended. A cancelled run waits for its sub-agents to stop.
std::string invoke_self(const AgentLoopArgs& parent, const json& arguments);

}  // namespace velto
