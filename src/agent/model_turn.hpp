// One model turn of the agent loop with its way out when the provider refuses: a retry with
// the provider's fallback key on its public endpoint, then the local fallback chain.
#pragma once

#include <optional>
#include <string>

#include "agent/chat_turn.hpp"
#include "agent/loop_state.hpp"

namespace velto {

// True for an error that a second key may cure: rate limits, refused or exhausted keys and
// overloaded services.
bool is_refusal_error(const std::string& error);

// A request for the run's model at the loop's turn address with its transcript and tools.
ChatTurnRequest turn_request(const LoopState& state);

// A turn of the loop's transcript and tool list. A cancelled turn returns whatever it had;
// the caller checks the token.
Result<AgentTurnReply> model_turn(const LoopState& state);

// Tests point the fallback-key retry at a fake instead of the vendor's public endpoint.
void set_fallback_endpoint_for_tests(std::optional<std::string> url);

}  // namespace velto
