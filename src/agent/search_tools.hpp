// The search tools: `grep` (literal, case-insensitive, over the workspace's text files),
// `semantic_search` (the companion service's code search) and the language-server tools
// `definition`, `references` and `outline`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/tool_context.hpp"
#include "base/result.hpp"
#include "lsp/lsp_query.hpp"

namespace velto {

inline constexpr size_t kGrepMatchLimit = 100;

// "<relative path>:<line>: <line trimmed>" per matching line, at most 100 (then
// "\n[...100+ matches]"), cut to 16,000 bytes; "[no matches]" when none.
std::string grep_tool(const ToolContext& context, const json& arguments);

std::string semantic_search_tool(const ToolContext& context, const json& arguments);

// The arguments of a language-server tool: the path as sent and its confined real path,
// and the optional 1-based position or symbol.
struct LspToolArgs {
  std::string path;
  std::filesystem::path resolved;
  std::optional<uint32_t> line;
  std::optional<uint32_t> character;
  std::optional<std::string> symbol;
};

// Line and character count only as non-negative JSON integers (3.0 and "-1" are absent);
// the path is confined to the workspace like every file tool's.
Result<LspToolArgs> read_lsp_tool_args(const ToolContext& context, const json& arguments);

// The branch of `definition`, `references` and `outline`.
std::string lsp_tool(const ToolContext& context, LspOperation operation, const json& arguments);

}  // namespace velto
