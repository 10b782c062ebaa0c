// The agent's language-server questions (definition, references, outline): each one starts
// a server for the file's language, asks it once and stops it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"

namespace velto {

enum class LspOperation { definition = 0, references = 1, outline = 2 };

struct LspServerSpec {
  std::string program;
  std::vector<std::string> args;
  std::string language_id;
  json initialization_options;  // null: none sent
};

// The server for a path, by the text after its last "." in ASCII lower case: "rs" →
// rust-analyzer; ts, tsx, js, jsx, mjs, cjs → typescript-language-server --stdio (asked for
// its full semantic server, so that answers reach across files).
std::optional<LspServerSpec> lsp_server_for(std::string_view path);

// "file://" and the absolute path with every byte but unreserved ones and "/" percent-encoded.
std::string path_to_file_uri(const std::filesystem::path& path);

// The path of a "file://" URI, percent-decoded; any other URI unchanged.
std::string file_uri_display_path(std::string_view uri);

// "<path>:<line>:<col>" (1-based) of a Location or LocationLink; nothing when it has no
// URI text or no range.
std::optional<std::string> format_lsp_location(const json& location);

// One line per symbol, children after their parent and indented two blanks per level:
// "<name>  (line <n>)".
std::vector<std::string> flatten_document_symbols(const json& symbols, size_t depth = 0);

// The answer lines of a result joined by "\n" (locations for definition and references, the
// flattened symbols for outline), or "[lsp] no results." when there are none.
std::string lsp_answer_text(LspOperation operation, const json& result);

struct LspQuery {
  std::filesystem::path root;          // the workspace
  std::string path;                    // as the model sent it: relative to the root, or absolute
  std::optional<uint64_t> line;        // 1-based
  std::optional<uint64_t> character;   // 1-based
  std::optional<std::string> symbol;
  LspOperation operation = LspOperation::definition;
};

// The longest a query may take, server start and project load included.
inline constexpr std::chrono::milliseconds kLspQueryLimit = std::chrono::seconds(120);

// Answers one question. Success texts: the answer lines joined by "\n", "[lsp] no results.",
// or "[error] <program> not available (<error>). Install it to use this tool."; failure
// texts: "[error] ..." for the file and position, and the protocol's "lsp ..." texts. The
// path must lie inside the workspace by its real location. The server is killed and reaped
// before this returns, whatever happened.
Result<std::string> lsp_query(const LspQuery& query, const CancelToken& cancel = nullptr,
                              std::chrono::milliseconds limit = kLspQueryLimit);

}  // namespace velto
