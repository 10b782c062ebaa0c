/*
 * Runs one tool call addressed to an MCP server and journals it. The combined name is split into
 * server and tool, the call is made, and an outcome that reached the server becomes a record and
 * then one JSON line in the audit file. A name that does not split, or a call that never reached a
 * server, leaves no journal line.
 */
#include "agent/mcp_tool_call.hpp"

#include "base/records.hpp"
#include "base/time.hpp"
#include "mcp/tool_call.hpp"

namespace velto {
namespace {

constexpr size_t kPreviewBytes = 200;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

ordered_json mcp_audit_json(const McpAuditRecord& record) {
  return {{"args_len", record.args_len}, {"ok", record.ok},     {"result_preview", record.result_preview},
          {"server", record.server},     {"tool", record.tool}, {"ts", record.ts}};
}

std::string mcp_result_preview(bool ok, std::string_view text) {
  if (!ok) return "ERROR: " + std::string(text);
  if (text.size() <= kPreviewBytes) return std::string(text);
  // Byte 200 is the first one dropped, and a cut there would split a character if that byte
  // continues one in UTF-8. With a three-byte character at bytes 199 to 201, cut steps back from
  // 200 to 199 and the whole character is left out.
  size_t cut = kPreviewBytes;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

McpAuditRecord mcp_audit_record(const std::string& server, const std::string& tool, const json& arguments, bool ok,
                                const std::string& text) {
  // The values must follow the declared field order of McpAuditRecord. Only the size of the
  // arguments is stored, not the arguments themselves.
  return {dump_compact(arguments).size(), ok, mcp_result_preview(ok, text), server, tool, now_rfc3339()};
}

Result<std::filesystem::path> mcp_audit_path() { return app_data_file("mcp_audit.jsonl"); }

void append_mcp_audit(const McpAuditRecord& record) {
  auto path = mcp_audit_path();
  if (!path) return;
  (void)append_json_line(*path, json(mcp_audit_json(record)), FileAccess::owner_only);
}

std::string mcp_tool_call(const ToolContext& context, const std::string& name, const json& arguments) {
  auto split = split_mcp_tool_name(name);
  if (!split) return "[error] " + split.error();
  auto outcome = call_mcp_tool(context.mcp, split->first, split->second, arguments, context.cancel);
  if (outcome.reached) append_mcp_audit(mcp_audit_record(split->first, split->second, arguments, outcome.ok, outcome.text));
  return outcome.ok ? outcome.text : "[error] " + outcome.text;
}

}  // namespace velto
