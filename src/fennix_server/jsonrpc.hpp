// JSON-RPC 2.0 requests as the local tool server takes them, and its replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"

namespace velto::fennix {

struct JsonRpcRequest {
  std::string jsonrpc;
  json id;  // null when absent
  std::string method;
  std::optional<json> params;  // absent when missing or null
};

// Why a posted body was not taken: the HTTP status and the plain-text message.
struct BodyRefusal {
  int status = 400;
  std::string text;
};

// Decodes a posted body: 400 for text that is not JSON (or nests too deep), 422 for JSON
// that is not a request (a member missing, of the wrong type, or given twice).
std::variant<JsonRpcRequest, BodyRefusal> decode_jsonrpc_request(std::string_view body);

// {"jsonrpc": "2.0", "id", "result"} in that order.
ordered_json jsonrpc_response(const JsonRpcRequest& request, const json& result);

}  // namespace velto::fennix
