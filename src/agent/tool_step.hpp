// One tool call of a model turn as the agent loop handles it: announced, counted, guarded,
// run through the tool executor, advised on when it repeats without progress, recorded as
// working memory and echoed to the interface; its result joins the transcript.
#pragma once

#include <cstdint>
#include <string>

#include "agent/loop_state.hpp"

namespace velto {

enum class ToolStepEnd { answered, cancelled };

// Appends the Tool message, or ends with `cancelled` (after "[stopped]") when the run was
// cancelled before or while the tool ran.
ToolStepEnd handle_tool_call(LoopState& state, const ToolCall& call);

// A call repeated this often (same name, same arguments) asks for a better next move.
inline constexpr uint64_t kStuckRepeats = 9;

// The result with the companion service's recommendations (or the fixed "[more options]"
// text when it is silent) and, when it asks for one, a line from an advisor model.
std::string advise_when_stuck(const LoopState& state, const ToolCall& call, uint64_t count, std::string result);

}  // namespace velto
