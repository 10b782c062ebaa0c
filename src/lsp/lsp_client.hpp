// The Language Server Protocol over a server's standard input and output: JSON-RPC 2.0
// messages framed by a "Content-Length" header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/stdio_child.hpp"
#include "base/tasks.hpp"

namespace velto {

// Messages the client reads while waiting for one response before it gives up.
inline constexpr size_t kLspMaxMessages = 2000;
// The largest message body the client accepts.
inline constexpr size_t kLspMaxBody = 64u << 20;

// The connection to one started server. Every read and write ends by `deadline`.
struct LspClient {
  process::StdioChild child;
  uint64_t next_id = 0;
  process::Deadline deadline = process::Deadline::max();
  CancelToken cancel;
};

// "Content-Length: <n>\r\n\r\n" and the compact JSON.
std::string lsp_frame(const json& message);

// Fails with "lsp write: <error>".
Status lsp_write_message(LspClient& client, const json& message);

// {"id": the counter plus one, "jsonrpc": "2.0", "method", "params"}; the id used.
Result<uint64_t> lsp_request(LspClient& client, const std::string& method, const json& params);

// {"jsonrpc": "2.0", "method", "params"}.
Status lsp_notify(LspClient& client, const std::string& method, const json& params);

// One framed message's body. Fails with "lsp server closed the connection",
// "lsp read: <error>", "bad Content-Length", "lsp message had no body",
// "lsp read body: <error>".
Result<std::string> lsp_read_message(LspClient& client);

// What one message body means for the request with this id: nothing (skipped: another id,
// a notification, a request of the server's own), the "result" member (null when absent),
// "lsp error: <error as compact JSON>", or "lsp json: <error>" when it is not JSON.
std::optional<Result<json>> lsp_response_for(std::string_view body, uint64_t id);

// The "result" member (null when absent) of the response with this id; other messages are
// skipped, at most kLspMaxMessages of them ("lsp: no response"). An error response fails
// with "lsp error: <error as compact JSON>"; a body that is not JSON with "lsp json: <error>".
Result<json> lsp_read_response(LspClient& client, uint64_t id);

}  // namespace velto
