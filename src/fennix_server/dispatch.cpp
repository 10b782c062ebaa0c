/*
 * Turns a decoded JSON-RPC request into the value of its reply's result member. The dispatcher
 * picks a handler by method name; for tools/call it hands the params to call_tool, which reads the
 * tool name and arguments, asks the operator where the mode demands it and wraps the tool's output
 * as text. Refusals and unknown tools come back as ordinary results, so no JSON-RPC error object
 * is built here.
 */
#include "fennix_server/dispatch.hpp"

#include "fennix_server/asks.hpp"
#include "fennix_server/fire_line.hpp"
#include "fennix_server/tool_server.hpp"
#include "fennix_server/tools.hpp"

namespace velto {
namespace {

json string_property() { return json{{"type", "string"}}; }

json tool_specs() {
  json run = {
      {"name", "run"},
      {"description", "Run a shell command inside the workspace root"},
      {"inputSchema",
       {{"type", "object"},
        {"properties", {{"command", string_property()}, {"cwd", {{"type", "string"}, {"default", ""}}}}},
        {"required", json::array({"command"})}}},
  };
  json read_file = {
      {"name", "read_file"},
      {"description", "Read file contents"},
      {"inputSchema", {{"type", "object"}, {"properties", {{"path", string_property()}}}, {"required", json::array({"path"})}}},
  };
  json write_file = {
      {"name", "write_file"},
      {"description", "Write or overwrite a file"},
      {"inputSchema",
       {{"type", "object"},
        {"properties", {{"path", string_property()}, {"content", string_property()}}},
        {"required", json::array({"path", "content"})}}},
  };
  return json{{"tools", json::array({run, read_file, write_file})}};
}

json initialize_result() {
  return json{{"capabilities", {{"tools", json::object()}}},
              {"protocolVersion", "2024-11-05"},
              {"serverInfo", {{"name", kToolServerName}, {"version", "2.0.0"}}}};
}

json text_result(std::string text) {
  return json{{"content", json::array({json{{"text", std::move(text)}, {"type", "text"}}})}};
}

// A name that is absent or not a string stays empty and ends in the unknown-tool text, while
// absent arguments become an empty object. Arguments of another JSON type are passed on unchecked.
json call_tool(ToolServerState& state, const json& params) {
  std::string name;
  if (params.is_object()) {
    if (auto found = params.find("name"); found != params.end() && found->is_string()) name = found->get<std::string>();
  }
  json args = json::object();
  if (params.is_object()) {
    if (auto found = params.find("arguments"); found != params.end()) args = *found;
  }
  bool mutating = name == "run" || name == "write_file";
  // The order of the tests matters: the mode is read only for tools that can change something, and
  // the operator is asked only in guarded mode, so read_file never raises a question.
  if (mutating && fennix::fire_line_mode() == "guarded" &&
      !ask_permission(state.app, *state.pending_asks, name, args, state.ask_timeout)) {
    return text_result("BLOCKED: operator denied `" + name + "` (guarded fire-line)");
  }
  if (name == "run") return text_result(fennix::run_tool(args));
  if (name == "read_file") return text_result(fennix::read_file_tool(args));
  if (name == "write_file") return text_result(fennix::write_file_tool(args));
  return text_result("Unknown tool: " + name);
}

}  // namespace

json tool_server_dispatch(ToolServerState& state, const fennix::JsonRpcRequest& request) {
  if (request.method == "initialize") return initialize_result();
  if (request.method == "tools/list") return tool_specs();
  if (request.method == "tools/call") {
    if (!request.params) return json{{"error", "Missing params"}};
    return call_tool(state, *request.params);
  }
  // Any other method gets an empty object as its result.
  return json::object();
}

}  // namespace velto
