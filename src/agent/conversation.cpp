/*
 * Renders conversation messages as plain text, shortens text without splitting a character, and
 * checks the paths a model supplies. The transcript measurement and compaction both go through
 * message_role_text, so the size they compare and the turns they send come from the same
 * rendering. The path checks work on the text alone and never touch the disk.
 */
#include "agent/conversation.hpp"

#include <system_error>

#include "base/env.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr size_t kToolCallArgsBytes = 200;
constexpr std::string_view kTruncatedMarker = "\n[...truncated]";

// In UTF-8 every byte after the first of a character has the bit form 10xxxxxx.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drive ("C:") or share ("\\server", "//server") forms, besides plain rooted paths.
bool is_absolute_form(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  bool drive_letter = path.size() >= 2 && path[1] == ':' &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive_letter;
}

// Compares whole components, split at either slash: "a\..\b" is refused while "a..b" passes. The
// loop runs up to and including the end of the text, so a component after the last separator is
// examined too.
bool has_parent_component(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The visitor has one overload per message type, so a new alternative in the variant will not
// compile until it is rendered here.
std::pair<std::string, std::string> message_role_text(const AgentMessage& message) {
  struct Render {
    std::pair<std::string, std::string> operator()(const SystemMessage& m) const { return {"system", m.text}; }
    std::pair<std::string, std::string> operator()(const UserMessage& m) const { return {"user", m.text}; }
    std::pair<std::string, std::string> operator()(const AssistantMessage& m) const {
      std::string text = m.text;
      for (const auto& call : m.tool_calls) {
        text += "\n[tool_call " + call.name + " " + truncate_with_marker(dump_compact(call.arguments), kToolCallArgsBytes) +
                "]";
      }
      return {"assistant", std::move(text)};
    }
    std::pair<std::string, std::string> operator()(const ToolMessage& m) const {
      return {"tool", "[" + m.name + "] " + m.content};
    }
  };
  return std::visit(Render{}, message);
}

std::string truncate_with_marker(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // If a two-byte character occupies bytes 199 and 200 and the limit is 200, byte 200 is a
  // continuation byte, so the cut moves to 199 and drops the character whole. The marker comes on
  // top of the limit.
  size_t cut = max_bytes;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  std::string out(text.substr(0, cut));
  out += kTruncatedMarker;
  return out;
}

std::optional<std::string> env_non_empty(const std::string& name) {
  auto value = env::get(name);
  if (!value) return std::nullopt;
  std::string trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool workspace_has_file(const std::filesystem::path& workspace, std::string_view name) {
  // With the error code overload a failed lookup reads as "not there" instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(workspace / std::filesystem::path(std::string(name)), ec);
}

Result<std::filesystem::path> workspace_relative_path(const std::filesystem::path& root, std::string_view path) {
  // Trimming comes before the checks, so leading blanks cannot hide a rooted path from them.
  std::string trimmed = text::trim(path);
  // The operating system would end the path at the first NUL and name another file.
  if (trimmed.find('\0') != std::string::npos) return fail("NUL bytes are not allowed in paths");
  if (is_absolute_form(trimmed)) return fail("absolute paths are not allowed; use a path relative to the workspace");
  if (has_parent_component(trimmed)) return fail("'..' is not allowed; stay inside the workspace");
  // A blank path means the workspace folder itself.
  if (trimmed.empty()) return root;
  // Models trained on either system write either separator; both mean a folder here.
  return root / std::filesystem::path(text::to_forward_slashes(trimmed));
}

std::string path_key(std::string_view path) {
  return text::to_lower(text::to_forward_slashes(text::trim(path)));
}

}  // namespace velto
