// Keeps a long transcript within bounds: the middle of it is summarised by the companion
// service into one durable-memory message, keeping the first message and the recent turns.
#pragma once

#include <cstddef>

#include "agent/loop_state.hpp"

namespace velto {

inline constexpr size_t kCompactionThresholdBytes = 24'000;
inline constexpr size_t kCompactionMinMessages = 8;  // more than this many
inline constexpr size_t kCompactionKeptTail = 6;
inline constexpr size_t kCompactedTurnBytes = 4000;

// The sum of the rendered texts of all messages.
size_t transcript_bytes(const std::vector<AgentMessage>& messages);

// Where the kept tail starts: six from the end, moved back so that it never starts with a
// tool result whose call would be summarised away. 0 when nothing would be left to compact.
size_t compaction_cut(const std::vector<AgentMessage>& messages);

// Compacts once when the transcript is over the threshold; a silent or failing service
// leaves it as it was.
void compact_if_long(LoopState& state);

}  // namespace velto
