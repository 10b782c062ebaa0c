/*
 * Matches one written request line with the response line that carries its id. Ids come from the
 * connection's counter, and one deadline covers the write and all the reads. A failed exchange
 * marks the connection broken and stops the child, so later requests are refused at once; a
 * cancelled wait or a JSON-RPC error leaves the connection usable.
 */
#include "mcp/json_rpc.hpp"

#include "base/text.hpp"

namespace velto {
namespace {

using process::Clock;
using process::ReadEnd;

// Whole seconds are shortened: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Only a JSON integer counts as an id: 1.0 and "1" never match.
bool has_id(const json& message, uint64_t id) {
  auto found = message.find("id");
  if (found == message.end()) return false;
  if (found->is_number_unsigned()) return found->get<uint64_t>() == id;
  // The sign is tested before the cast, since -1 would otherwise turn into the largest uint64_t
  // and could match an id.
  if (found->is_number_integer()) return found->get<int64_t>() >= 0 && static_cast<uint64_t>(found->get<int64_t>()) == id;
  return false;
}

// Besides stopping the child, this sets the flag that call_mcp_tool reads to decide whether the
// connection leaves the map.
Failure broken(McpServerConn& conn, std::string why) {
  conn.broken = true;
  conn.child.stop();
  return fail(std::move(why));
}

// A server that no longer reads its input has gone away; say so in the client's words.
Failure write_failed(McpServerConn& conn, const std::string& error) {
  return broken(conn, error == process::kChildInputClosed ? "server closed the connection" : error);
}

std::string error_text(const json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  return dump_compact(error);
}

}  // namespace

std::optional<Result<json>> mcp_response_for(std::string_view line, uint64_t id) {
  // A bad byte must not hide the answer: the line is decoded lossily before parsing.
  std::string text = text::trim(text::to_utf8_lossy(line));
  if (text.empty()) return std::nullopt;
  json message = parse_json_or_discarded(text);
  // A request of the server's own may carry the same number; a response has no method.
  if (!message.is_object() || !has_id(message, id) || message.contains("method")) return std::nullopt;
  // The error is looked for first, so a response holding both members counts as failed.
  if (auto error = message.find("error"); error != message.end()) return Result<json>(fail(error_text(*error)));
  if (auto result = message.find("result"); result != message.end()) return Result<json>(*result);
  return Result<json>(json::object());
}

std::string mcp_request_line(uint64_t id, const std::string& method, const json& params) {
  json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  return dump_compact(request) + "\n";
}

Status mcp_notify(McpServerConn& conn, const std::string& method, const json& params,
                  std::chrono::milliseconds limit) {
  json notification = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  auto written = conn.child.write(dump_compact(notification) + "\n", Clock::now() + limit);
  if (!written) return write_failed(conn, written.error());
  return {};
}

Result<json> mcp_request(McpServerConn& conn, const std::string& method, const json& params,
                         std::chrono::milliseconds limit, const CancelToken& cancel) {
  if (conn.broken || !conn.child.running()) return fail("server closed the connection");
  // The increment relies on the caller's lock. Numbers are not reused on a connection, which is
  // what lets a late answer be told from the current one.
  uint64_t id = conn.next_id++;
  // A fixed point in time, not a limit per step: with 5 s allowed, a write that takes 2 s leaves 3
  // s for reading.
  auto deadline = Clock::now() + limit;
  if (auto written = conn.child.write(mcp_request_line(id, method, params), deadline); !written) {
    return write_failed(conn, written.error());
  }
  for (size_t lines = 0; lines < kMcpMaxLinesPerRequest; ++lines) {
    auto read = conn.child.read_line(kMcpMaxLineBytes, deadline, cancel);
    if (!read) return broken(conn, read.error());
    switch (read->end) {
      case ReadEnd::closed: return broken(conn, "server closed the connection");
      case ReadEnd::timed_out: return broken(conn, "no response from server within " + duration_text(limit));
      // The server keeps running here. Its late answer still carries the old id, so the next
      // request reads past it.
      case ReadEnd::cancelled: return fail("cancelled");
      case ReadEnd::data: break;
    }
    if (auto response = mcp_response_for(read->data, id)) return std::move(*response);
  }
  return broken(conn, "no matching response from server");
}

}  // namespace velto
