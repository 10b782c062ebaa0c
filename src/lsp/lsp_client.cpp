/*
 * Exchanges JSON-RPC messages with a child process over its standard streams. Writing puts the
 * byte length ahead of a compact JSON body; reading takes header lines up to a blank one and then
 * exactly the announced number of bytes. lsp_request draws an id from the client's counter, and
 * lsp_read_response reads until lsp_response_for recognises that id. Messages passed over on the
 * way are discarded, so the reply to one request must be read before waiting for a later one.
 */
#include "lsp/lsp_client.hpp"

#include "base/env.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

using process::ReadEnd;

constexpr size_t kMaxHeaderLine = 65536;
// The blank line that ends a header must be among the first 100 lines, so a server that keeps
// sending header lines cannot hold the reader forever.
constexpr size_t kMaxHeaderLines = 100;
constexpr std::string_view kLengthHeader = "Content-Length:";

// The text of a read that ended without data (the data case never reaches here).
std::string read_end_text(ReadEnd end) {
  switch (end) {
    case ReadEnd::timed_out: return "timed out waiting for the server";
    case ReadEnd::cancelled: return "cancelled";
    default: return "lsp server closed the connection";
  }
}

bool has_id(const json& message, uint64_t id) {
  auto found = message.find("id");
  if (found == message.end()) return false;
  if (found->is_number_unsigned()) return found->get<uint64_t>() == id;
  // The sign is tested before the cast because -1 would turn into a huge unsigned number. An id
  // sent as text, such as "7", does not match the number 7.
  if (found->is_number_integer()) return found->get<int64_t>() >= 0 && static_cast<uint64_t>(found->get<int64_t>()) == id;
  return false;
}

// The body length of one message, from its header lines.
Result<size_t> read_header(LspClient& client) {
  std::optional<size_t> length;
  for (size_t lines = 0;; ++lines) {
    if (lines == kMaxHeaderLines) return fail("lsp read: header without end");
    auto line = client.child.read_line(kMaxHeaderLine, client.deadline, client.cancel);
    if (!line) return fail("lsp read: " + line.error());
    if (line->end == ReadEnd::closed) return fail("lsp server closed the connection");
    if (line->end != ReadEnd::data) return fail("lsp read: " + read_end_text(line->end));
    std::string trimmed = text::trim(line->data);
    if (trimmed.empty()) break;
    // Other headers, such as Content-Type, are passed over. "Content-Length: 42" leaves "42" after
    // the prefix is cut and the blanks trimmed; if the header is repeated, the last value counts.
    if (!line->data.starts_with(kLengthHeader)) continue;
    auto value = env::parse_unsigned(text::trim(line->data.substr(kLengthHeader.size())), SIZE_MAX);
    if (!value) return fail("bad Content-Length");
    length = static_cast<size_t>(*value);
  }
  if (!length || *length == 0) return fail("lsp message had no body");
  return *length;
}

}  // namespace

std::string lsp_frame(const json& message) {
  // The length counts the bytes of the serialized body, not its characters: {"id":1} is framed
  // with "Content-Length: 8".
  std::string body = dump_compact(message);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Status lsp_write_message(LspClient& client, const json& message) {
  auto written = client.child.write(lsp_frame(message), client.deadline);
  if (!written) return fail("lsp write: " + written.error());
  return {};
}

Result<uint64_t> lsp_request(LspClient& client, const std::string& method, const json& params) {
  // Incremented before use, so the first id of a new client is 1. The counter moves on even when
  // the write fails, so a number is not handed out again.
  uint64_t id = ++client.next_id;
  auto written = lsp_write_message(client, {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  if (!written) return written.failure();
  return id;
}

Status lsp_notify(LspClient& client, const std::string& method, const json& params) {
  return lsp_write_message(client, {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

Result<std::string> lsp_read_message(LspClient& client) {
  auto length = read_header(client);
  if (!length) return length.failure();
  // Tested before the body is read, so a length above 67108864 is refused without taking in any of
  // it.
  if (*length > kLspMaxBody) {
    return fail("lsp read body: a message of " + std::to_string(*length) + " bytes is more than the client takes");
  }
  auto body = client.child.read_exact(*length, client.deadline, client.cancel);
  if (!body) return fail("lsp read body: " + body.error());
  if (body->end == ReadEnd::closed) return fail("lsp read body: the server closed the connection");
  if (body->end != ReadEnd::data) return fail("lsp read body: " + read_end_text(body->end));
  return std::move(body->data);
}

// The outer optional tells the reading loop whether to go on; the inner result ends the wait, as a
// value or as a failure. A body that is not JSON ends it too, since its id cannot be known.
std::optional<Result<json>> lsp_response_for(std::string_view body, uint64_t id) {
  auto parsed = parse_json(body);
  if (!parsed) return Result<json>(fail("lsp json: " + parsed.error()));
  const json& message = *parsed;
  // Requests of the server's own carry a method and may reuse our numbers.
  if (!message.is_object() || !has_id(message, id) || message.contains("method")) return std::nullopt;
  if (auto error = message.find("error"); error != message.end()) {
    return Result<json>(fail("lsp error: " + dump_compact(*error)));
  }
  auto result = message.find("result");
  return Result<json>(result == message.end() ? json(nullptr) : *result);
}

Result<json> lsp_read_response(LspClient& client, uint64_t id) {
  // The awaited response counts towards the limit as well. A failed read ends the loop at once
  // instead of using up the remaining rounds.
  for (size_t count = 0; count < kLspMaxMessages; ++count) {
    auto body = lsp_read_message(client);
    if (!body) return body.failure();
    if (auto response = lsp_response_for(*body, id)) return std::move(*response);
  }
  return fail("lsp: no response");
}

}  // namespace velto
