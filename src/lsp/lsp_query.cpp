/*
 * Answers a definition, references or outline question by starting a language server, holding one
 * short session with it and stopping it. lsp_query first makes the checks that need no server,
 * then ask_server follows the protocol's fixed order from initialize to exit. The JSON result
 * becomes text in lsp_answer_text, through flatten_document_symbols for outlines and
 * format_lsp_location for the rest. Positions are zero-based in the protocol and one-based in
 * queries and answers; query_position and the two formatters make the shift.
 */
#include "lsp/lsp_query.hpp"

#include <unistd.h>

#include "base/percent_encoding.hpp"
#include "base/process.hpp"
#include "base/real_path.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "lsp/lsp_client.hpp"
#include "providers/key_variables.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Expects a path already in lower case, as lsp_server_for passes it: "App.TSX" arrives as
// "app.tsx" and gives "typescriptreact". Of the extensions let through there, only "ts" reaches
// the last return.
std::string typescript_language_id(std::string_view lower_path) {
  if (lower_path.ends_with(".tsx")) return "typescriptreact";
  if (lower_path.ends_with(".jsx")) return "javascriptreact";
  if (lower_path.ends_with(".js") || lower_path.ends_with(".mjs") || lower_path.ends_with(".cjs")) return "javascript";
  return "typescript";
}

// The member at a path of object members when it is an unsigned integer.
std::optional<uint64_t> count_at(const json& value, std::initializer_list<const char*> members) {
  // Walks by pointer, so no part of the tree is copied. For the members "start" and "line",
  // {"start":{"line":4}} gives 4; a missing step or a non-object on the way gives nothing.
  const json* at = &value;
  for (const char* member : members) {
    if (!at->is_object()) return std::nullopt;
    auto found = at->find(member);
    if (found == at->end()) return std::nullopt;
    at = &*found;
  }
  if (!is_count(*at)) return std::nullopt;
  return at->get<uint64_t>();
}

// UTF-16 code units in a UTF-8 text: the protocol counts characters so.
uint64_t utf16_length(std::string_view text) {
  // Relies on valid UTF-8, which lsp_query has checked. The letter a, a two-byte é and a four-byte
  // emoji give 1 + 1 + 2 = 4 units from seven bytes.
  uint64_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += 1;  // a leading byte starts a character
    if ((c & 0xF8) == 0xF0) units += 1;  // four-byte sequences take a surrogate pair
  }
  return units;
}

// An explicit position wins over the symbol, but only when line and character are both given; one
// alone is ignored. Nothing comes back when there is no usable position and the symbol is missing,
// empty or not in the text.
std::optional<json> query_position(const LspQuery& query, std::string_view file_text) {
  if (query.line && query.character) {
    return json{{"character", *query.character > 0 ? *query.character - 1 : 0},
                {"line", *query.line > 0 ? *query.line - 1 : 0}};
  }
  if (!query.symbol || query.symbol->empty()) return std::nullopt;
  uint64_t index = 0;
  size_t start = 0;
  // A start equal to the size is allowed: it is the empty last line after a final newline, where
  // the search for another newline fails and ends the loop.
  while (start <= file_text.size()) {
    size_t end = file_text.find('\n', start);
    std::string_view line = file_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto at = line.find(*query.symbol); at != std::string_view::npos) {
      return json{{"character", utf16_length(line.substr(0, at))}, {"line", index}};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
    ++index;
  }
  return std::nullopt;
}

// Returns the params and hands the method name back through the reference. For an outline,
// position is null and goes unused, since that request concerns the whole document.
json operation_request(LspOperation operation, const std::string& uri, const json& position, std::string& method) {
  json params = {{"textDocument", {{"uri", uri}}}};
  switch (operation) {
    case LspOperation::outline: method = "textDocument/documentSymbol"; break;
    case LspOperation::definition:
      method = "textDocument/definition";
      params["position"] = position;
      break;
    case LspOperation::references:
      method = "textDocument/references";
      params["position"] = position;
      // Asks for the declaration itself to be listed along with the uses.
      params["context"] = {{"includeDeclaration", true}};
      break;
  }
  return params;
}

std::vector<std::string> answer_lines(LspOperation operation, const json& result) {
  if (operation == LspOperation::outline) {
    return result.is_array() ? flatten_document_symbols(result) : std::vector<std::string>{};
  }
  // Servers may answer with a list, a single location or null. Elements that cannot be formatted
  // are left out, and null gives no lines, which later reads as "no results".
  std::vector<std::string> lines;
  if (result.is_array()) {
    for (const auto& element : result) {
      if (auto line = format_lsp_location(element)) lines.push_back(*line);
    }
  } else if (result.is_object()) {
    if (auto line = format_lsp_location(result)) lines.push_back(*line);
  }
  return lines;
}

json initialize_params(const LspServerSpec& server, const fs::path& root) {
  // The process id lets a server notice that its client has died and exit by itself. Hierarchical
  // symbol support is announced so that an outline can arrive nested, with "children" for
  // flatten_document_symbols to walk.
  json params = {
      {"capabilities",
       {{"textDocument",
         {{"definition", json::object()},
          {"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}},
          {"references", json::object()}}}}},
      {"processId", ::getpid()},
      {"rootUri", path_to_file_uri(root)}};
  if (!server.initialization_options.is_null()) params["initializationOptions"] = server.initialization_options;
  return params;
}

// The exchange with a started server: initialize, open the file, ask, read the answer.
Result<std::string> ask_server(LspClient& client, const LspServerSpec& server, const fs::path& root,
                               const fs::path& file, const std::string& file_text, LspOperation operation,
                               const json& position) {
  // The protocol allows no other request until initialize is answered, so its reply is awaited
  // before "initialized" and the file are sent. The reply's content is not used; only a failure
  // matters.
  auto init = lsp_request(client, "initialize", initialize_params(server, root));
  if (!init) return init.failure();
  if (auto reply = lsp_read_response(client, *init); !reply) return reply.failure();
  if (auto sent = lsp_notify(client, "initialized", json::object()); !sent) return sent.failure();
  std::string uri = path_to_file_uri(file);
  // The server works from this text instead of the copy on disk, so a position found in file_text
  // fits what the server sees. The document is never changed, so version 1 is its only version.
  json open = {{"textDocument", {{"languageId", server.language_id}, {"text", file_text}, {"uri", uri}, {"version", 1}}}};
  if (auto sent = lsp_notify(client, "textDocument/didOpen", open); !sent) return sent.failure();
  std::string method;
  json params = operation_request(operation, uri, position, method);
  auto asked = lsp_request(client, method, params);
  if (!asked) return asked.failure();
  auto result = lsp_read_response(client, *asked);
  if (!result) return result.failure();
  // A polite goodbye; the server is killed and reaped afterwards either way.
  (void)lsp_request(client, "shutdown", nullptr);
  (void)lsp_notify(client, "exit", nullptr);
  // Results of the two goodbye messages are discarded, so a server that has already gone does not
  // cost the caller an answer that was read.
  return lsp_answer_text(operation, *result);
}

}  // namespace

std::string lsp_answer_text(LspOperation operation, const json& result) {
  auto lines = answer_lines(operation, result);
  if (lines.empty()) return "[lsp] no results.";
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

std::optional<LspServerSpec> lsp_server_for(std::string_view path) {
  // The last dot of the whole path counts, even one in a folder name: "src.d/Makefile" gives
  // "d/makefile", which matches no server.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension = text::ascii_lower(path.substr(dot + 1));
  if (extension == "rs") return LspServerSpec{"rust-analyzer", {}, "rust", nullptr};
  static const char* kScriptExtensions[] = {"ts", "tsx", "js", "jsx", "mjs", "cjs"};
  for (const char* script : kScriptExtensions) {
    if (extension != script) continue;
    // The syntax-only server answers nothing across files.
    json options = {{"tsserver", {{"useSyntaxServer", "never"}}}};
    return LspServerSpec{"typescript-language-server", {"--stdio"}, typescript_language_id(text::ascii_lower(path)),
                         std::move(options)};
  }
  return std::nullopt;
}

std::string path_to_file_uri(const fs::path& path) {
  std::string text = text::to_forward_slashes(path.string());
  std::string out = "file://";
  if (!text.starts_with("/")) out += "/";
  out += percent_encode(text, "/");
  return out;
}

std::string file_uri_display_path(std::string_view uri) {
  if (!uri.starts_with("file://")) return std::string(uri);
  std::string_view rest = uri.substr(7);
  // "file://host/path": the host says nothing on this machine.
  if (!rest.starts_with("/")) {
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return text::to_utf8_lossy(percent_decode(rest));
}

std::optional<std::string> format_lsp_location(const json& location) {
  if (!location.is_object()) return std::nullopt;
  // A Location names its file in "uri", a LocationLink in "targetUri"; "uri" is taken first when
  // both are present.
  const json* uri = nullptr;
  if (auto found = location.find("uri"); found != location.end()) {
    uri = &*found;
  } else if (auto target = location.find("targetUri"); target != location.end()) {
    uri = &*target;
  }
  if (!uri || !uri->is_string()) return std::nullopt;
  const json* range = nullptr;
  // In order of preference: a link's selection range marks the name itself, while its target range
  // may span the whole definition. The first one present is used and the others are not looked at.
  for (const char* name : {"range", "targetSelectionRange", "targetRange"}) {
    if (auto found = location.find(name); found != location.end()) {
      range = &*found;
      break;
    }
  }
  if (!range) return std::nullopt;
  uint64_t line = count_at(*range, {"start", "line"}).value_or(0) + 1;
  uint64_t col = count_at(*range, {"start", "character"}).value_or(0) + 1;
  return file_uri_display_path(uri->get<std::string>()) + ":" + std::to_string(line) + ":" + std::to_string(col);
}

std::vector<std::string> flatten_document_symbols(const json& symbols, size_t depth) {
  std::vector<std::string> lines;
  if (!symbols.is_array()) return lines;
  std::string indent(depth * 2, ' ');
  for (const auto& symbol : symbols) {
    // An entry that is not an object keeps its place as "?" instead of failing the outline.
    if (!symbol.is_object()) {
      lines.push_back(indent + "?");
      continue;
    }
    auto name = symbol.find("name");
    std::string line = indent + (name != symbol.end() && name->is_string() ? name->get<std::string>() : "?");
    // The name's own range is preferred, since the full range can start earlier, at a comment for
    // instance. The last fallback serves the flat symbol form, which carries a location instead of
    // ranges.
    std::optional<uint64_t> at = count_at(symbol, {"selectionRange", "start", "line"});
    if (!at) at = count_at(symbol, {"range", "start", "line"});
    if (!at) at = count_at(symbol, {"location", "range", "start", "line"});
    if (at) line += "  (line " + std::to_string(*at + 1) + ")";
    lines.push_back(std::move(line));
    if (auto children = symbol.find("children"); children != symbol.end() && children->is_array()) {
      auto nested = flatten_document_symbols(*children, depth + 1);
      lines.insert(lines.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
    }
  }
  return lines;
}

Result<std::string> lsp_query(const LspQuery& query, const CancelToken& cancel, std::chrono::milliseconds limit) {
  auto server = lsp_server_for(query.path);
  if (!server) return fail("[error] no language server mapped for " + query.path);

  auto file = real_path_inside(query.root, query.path);
  if (!file) {
    // The failure is told apart by the ending of its text, so this must stay in step with the
    // wording in real_path_inside.
    if (file.error().ends_with(" is outside the workspace")) return fail("[error] " + file.error());
    return fail("[error] cannot read " + query.path + ": " + file.error());
  }
  std::error_code ec;
  fs::path root = fs::canonical(query.root, ec);
  // Reads through the resolved path, the one found to lie inside the root, not through the path as
  // it was sent.
  auto bytes = read_file(*file);
  if (!bytes) return fail("[error] cannot read " + query.path + ": " + bytes.error());
  // The text is embedded in JSON for didOpen, and utf16_length counts by leading bytes; both need
  // valid UTF-8.
  if (!text::is_valid_utf8(*bytes)) return fail("[error] cannot read " + query.path + ": the file is not valid UTF-8");

  // A missing program is returned as a successful text, not a failure, as is a failed start below.
  if (!process::find_program(server->program)) {
    return "[error] " + server->program + " not available (not found on PATH). Install it to use this tool.";
  }
  // Starts as a present JSON null, so an outline passes on without a position and the dereference
  // further down holds for every operation.
  std::optional<json> position = json(nullptr);
  if (query.operation != LspOperation::outline) {
    position = query_position(query, *bytes);
    if (!position) return fail("[error] provide line+character (1-indexed) or a symbol to locate");
  }

  process::SpawnOptions options;
  options.argv.push_back(server->program);
  options.argv.insert(options.argv.end(), server->args.begin(), server->args.end());
  options.env_remove = provider_key_variables();
  // Nobody reads the server's error output here; a pipe left unread could fill up and block the
  // server.
  options.err = process::Stdio::null;
  auto child = process::StdioChild::start(std::move(options));
  if (!child) return "[error] " + server->program + " not available (" + child.error() + "). Install it to use this tool.";

  LspClient client;
  client.child = std::move(*child);
  // One point in time for the whole exchange, not a limit per message: time spent on initialize is
  // no longer there for the question.
  client.deadline = process::Clock::now() + limit;
  client.cancel = cancel;
  auto answer = ask_server(client, *server, root, *file, *bytes, query.operation, *position);
  // ask_server returns its failures as values, so the stop is reached after a failed exchange as
  // well as after a good one.
  client.child.stop();
  return answer;
}

}  // namespace velto
