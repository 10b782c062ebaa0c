/*
 * Chooses where the server configuration lies and turns its text into a list of servers.
 * parse_mcp_config finds the table under either of its two names and hands each entry to
 * parse_server. The first bad entry fails the whole parse, so a caller never gets part of a list.
 * mcp_config_path only picks a path and does not look whether a file is there.
 */
#include "mcp/config.hpp"

#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/json.hpp"

namespace velto {
namespace {

constexpr const char* kConfigFileName = "mcp_servers.json";

// The JSON reader's message without its "[json.exception....] " tag; line and column stay.
std::string reader_message(const std::string& message) {
  if (message.starts_with("[json.exception.")) {
    auto end = message.find("] ");
    if (end != std::string::npos) return message.substr(end + 2);
  }
  return message;
}

Result<ServerCfg> parse_server(const std::string& name, const json& entry) {
  // Puts the server's name in front of each failure, so the user can tell which entry to correct.
  auto problem = [&](const std::string& what) { return fail("server `" + name + "`: " + what); };
  if (!entry.is_object()) return problem("expected an object with a `command`");
  ServerCfg server;
  auto command = entry.find("command");
  if (command == entry.end()) return problem("missing field `command`");
  if (!command->is_string()) return problem("`command` must be a text");
  server.command = command->get<std::string>();
  // `args` and `env` may be left out and then stay empty, but one that is present must have the
  // right type throughout. Numbers are refused, not converted: a port has to be written "8080".
  if (auto args = entry.find("args"); args != entry.end()) {
    if (!args->is_array()) return problem("`args` must be a list of texts");
    for (const auto& arg : *args) {
      if (!arg.is_string()) return problem("`args` must be a list of texts");
      server.args.push_back(arg.get<std::string>());
    }
  }
  if (auto env = entry.find("env"); env != entry.end()) {
    if (!env->is_object()) return problem("`env` must be an object of texts");
    for (const auto& [key, value] : env->items()) {
      if (!value.is_string()) return problem("`env` must be an object of texts");
      server.env[key] = value.get<std::string>();
    }
  }
  return server;
}

}  // namespace

std::filesystem::path mcp_config_path() {
  // The variable wins over the application folder, and the temporary folder is the last resort. A
  // blank variable counts as not set.
  if (auto configured = env::get_nonblank("ZADORUZA_MCP_CONFIG")) return *configured;
  if (auto folder = folders::app_config_folder()) return *folder / kConfigFileName;
  return folders::temp_folder() / kConfigFileName;
}

Result<McpConfig> parse_mcp_config(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(reader_message(parsed.error()));
  const json& root = *parsed;
  if (!root.is_object()) return fail("expected a JSON object");
  bool has_main = root.contains("mcpServers");
  bool has_alias = root.contains("servers");
  // With both names present there is no telling which table is meant, so neither is chosen
  // silently.
  if (has_main && has_alias) return fail("duplicate field `mcpServers` (\"servers\" is another name for it)");
  McpConfig config;
  // An object without a table is a valid configuration with no servers; a table of the wrong type
  // is a failure.
  if (!has_main && !has_alias) return config;
  const json& table = root.at(has_main ? "mcpServers" : "servers");
  if (!table.is_object()) return fail("`mcpServers` must be an object of server entries");
  for (const auto& [name, entry] : table.items()) {
    auto server = parse_server(name, entry);
    if (!server) return server.failure();
    config.servers.emplace_back(name, std::move(*server));
  }
  return config;
}

}  // namespace velto
