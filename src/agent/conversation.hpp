// The records of an agent conversation and the small helpers that the loop, the model
// turns, the local fallback, the guards and the tool executor share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

struct ToolCall {
  std::string id;
  std::string name;
  std::optional<std::string> thought_signature;  // Gemini only: echoed back with the call
  json arguments;
};

struct ImagePart {
  std::string mime;
  std::string b64;
};

struct SystemMessage {
  std::string text;
};
struct UserMessage {
  std::string text;
  std::vector<ImagePart> images;
};
struct AssistantMessage {
  std::string text;
  std::vector<ToolCall> tool_calls;
};
struct ToolMessage {
  std::string tool_call_id;
  std::string name;
  std::string content;
};

using AgentMessage = std::variant<SystemMessage, UserMessage, AssistantMessage, ToolMessage>;

// The parsed answer of one model turn.
struct AgentTurnReply {
  std::string text;
  std::vector<ToolCall> tool_calls;
};

// (role, text) as the transcript is measured and compacted: tool calls are appended to an
// assistant's text as "\n[tool_call {name} {args}]" with the arguments cut to 200 bytes;
// images are not rendered.
std::pair<std::string, std::string> message_role_text(const AgentMessage& message);

// The text cut at the largest character boundary not above `max_bytes`, followed by
// "\n[...truncated]", when it is longer; otherwise unchanged.
std::string truncate_with_marker(std::string_view text, size_t max_bytes);

// The variable trimmed; none when unset, not valid text or blank.
std::optional<std::string> env_non_empty(const std::string& name);

// Whether `name` exists directly inside the workspace.
bool workspace_has_file(const std::filesystem::path& workspace, std::string_view name);

// The root joined with a relative path argument (trimmed; "." components kept; not
// canonicalised). Absolute, rooted, drive and share forms and any ".." component are refused
// with the texts the model is shown. Callers that touch files also confine the real path.
Result<std::filesystem::path> workspace_relative_path(const std::filesystem::path& root, std::string_view path);

// The key under which the loop remembers a path: trimmed, slashes for backslashes, then
// lower-cased with full Unicode case mapping.
std::string path_key(std::string_view path);

}  // namespace velto
