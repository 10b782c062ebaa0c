// One JSON-RPC 2.0 exchange with an MCP server over its standard input and output, one
// compact JSON text per line.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "mcp/client_state.hpp"

namespace velto {

// Lines the client reads for one request before it gives up on the answer.
inline constexpr size_t kMcpMaxLinesPerRequest = 10000;
// The longest line a server may send (a tool's answer can be large).
inline constexpr size_t kMcpMaxLineBytes = 64u << 20;

// {"id","jsonrpc":"2.0","method","params"} in byte order, then a line feed.
std::string mcp_request_line(uint64_t id, const std::string& method, const json& params);

// What one line of a server's output means for the request with this id: nothing (it is
// skipped: blank, not JSON, no integer "id", another id, or a request of the server's own),
// the response's result, or its error text.
std::optional<Result<json>> mcp_response_for(std::string_view line, uint64_t id);

// Sends one request and waits, up to `limit`, for the response with its id: lines that are
// blank, not JSON, without an integer "id" or with another id are skipped. The result is
// the response's "result" ({} when absent); a JSON-RPC error fails with its "message" (or
// the error as compact JSON). When the exchange itself fails (write error, closed output,
// time-out, too many lines) the server is stopped and `conn.broken` set. The caller holds
// `conn.lock`.
Result<json> mcp_request(McpServerConn& conn, const std::string& method, const json& params,
                         std::chrono::milliseconds limit, const CancelToken& cancel = nullptr);

// Writes {"jsonrpc":"2.0","method","params"} as one line; fails with the write error.
Status mcp_notify(McpServerConn& conn, const std::string& method, const json& params,
                  std::chrono::milliseconds limit);

}  // namespace velto
