// The executor's branch for tools of connected MCP servers ("mcp__<server>__<tool>") and
// the audit journal of the calls that reached a server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/tool_context.hpp"
#include "base/result.hpp"

namespace velto {

// One line of "mcp_audit.jsonl", members in this order.
struct McpAuditRecord {
  uint64_t args_len = 0;       // bytes of the call's arguments as compact JSON
  bool ok = false;             // the call succeeded
  std::string result_preview;  // see mcp_result_preview
  std::string server;
  std::string tool;
  std::string ts;  // now_rfc3339 when the call ended
};

ordered_json mcp_audit_json(const McpAuditRecord& record);

// On success the text itself when it is at most 200 bytes, else its first 200 bytes (cut
// back to a character boundary) and "…"; on failure "ERROR: " and the whole text.
std::string mcp_result_preview(bool ok, std::string_view text);

// The record of one call that reached a server's connection.
McpAuditRecord mcp_audit_record(const std::string& server, const std::string& tool, const json& arguments, bool ok,
                                const std::string& text);

// "mcp_audit.jsonl" in the application data folder (an installed program's own folder is
// read-only).
Result<std::filesystem::path> mcp_audit_path();

// Appends the record as one line to the journal (0600); failures are silent.
void append_mcp_audit(const McpAuditRecord& record);

// The MCP branch of the executor: the tool's text, or "[error] " and the failure. Calls that
// reached a server's connection are audited.
std::string mcp_tool_call(const ToolContext& context, const std::string& name, const json& arguments);

}  // namespace velto
