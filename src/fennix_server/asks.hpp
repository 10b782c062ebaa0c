// Permission asks of the local tool server: in guarded mode a "run" or "write_file" call
// waits for the user's answer, which the page sends with `resolve_fennix_ask`.
#pragma once

#include <chrono>
#include <string>

#include "app/command.hpp"
#include "base/json.hpp"

namespace velto {

struct PendingAsks;

// Emits "fennix-ask-permission" {request_id, tool_name, args} and waits up to `wait` for the
// answer. True only for an allow that arrives in time; the ask is gone afterwards either way.
bool ask_permission(App& app, PendingAsks& asks, const std::string& tool_name, const json& args,
                    std::chrono::milliseconds wait);

// Delivers the answer of the ask `request_id`, if it is still waiting. The first answer
// decides; a later one, or one for an unknown ask, does nothing.
void resolve_fennix_ask(PendingAsks& asks, const std::string& request_id, bool allow);

// {requestId, allow} -> null.
CommandResult resolve_fennix_ask_command(CommandCall& call);

}  // namespace velto
