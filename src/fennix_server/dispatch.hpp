// The JSON-RPC methods of the local tool server and its tool calls under the fire-line
// policy.
#pragma once

#include "base/json.hpp"
#include "fennix_server/jsonrpc.hpp"

namespace velto {

struct ToolServerState;

inline constexpr const char* kToolServerName = "fennix-exec-velto";

// The "result" of the reply to `request`. Never fails: every refusal or failure of a tool
// is the text of its result.
json tool_server_dispatch(ToolServerState& state, const fennix::JsonRpcRequest& request);

}  // namespace velto
