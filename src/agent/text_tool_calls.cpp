// Tool calls that a model wrote as JSON instead of using its native tool interface. They are
// taken only from a reply made of nothing but that JSON: a reply that quotes a file or an
// example holding JSON must never run a tool.
#include <set>

#include "agent/turn_formats.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The inside of one code fence around the whole text ("```json\n...\n```"), else the text.
std::string_view without_fence(std::string_view text) {
  if (!text::starts_with(text, "```")) return text;
  size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return text;
  std::string_view inner = text.substr(line_end + 1);
  if (inner.size() < 3 || inner.substr(inner.size() - 3) != "```") return text;
  return inner.substr(0, inner.size() - 3);
}

// The position of the bracket that closes the one at `open`, counting only that kind of
// bracket and skipping strings; npos when it never closes.
size_t matching_close(std::string_view text, size_t open) {
  const char opener = text[open];
  const char closer = opener == '{' ? '}' : ']';
  size_t depth = 0;
  bool in_string = false;
  for (size_t at = open; at < text.size(); ++at) {
    char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer && --depth == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The JSON values the text consists of, in order; none when anything else stands between.
std::vector<json> whole_json_values(std::string_view text) {
  std::vector<json> values;
  for (size_t at = 0; at < text.size();) {
    if (is_json_space(text[at])) {
      ++at;
      continue;
    }
    if (text[at] != '{' && text[at] != '[') return {};
    size_t close = matching_close(text, at);
    if (close == std::string_view::npos) return {};
    json value = parse_json_or_discarded(text.substr(at, close - at + 1));
    if (value.is_discarded()) return {};
    values.push_back(std::move(value));
    at = close + 1;
  }
  return values;
}

const json& call_object(const json& value) {
  for (const char* wrapper : {"function", "tool_call"}) {
    if (const json* inner = member_of(value, wrapper); inner && inner->is_object()) return *inner;
  }
  return value;
}

json call_arguments(const json& object) {
  for (const char* key : {"arguments", "parameters", "args"}) {
    const json* found = member_of(object, key);
    if (!found) continue;
    if (!found->is_string()) return *found;
    json parsed = parse_json_or_discarded(found->get_ref<const std::string&>());
    return parsed.is_discarded() ? *found : parsed;
  }
  return json::object();
}

std::optional<ToolCall> parse_text_tool_call(const json& value, const std::set<std::string>& names, size_t index) {
  const json& object = call_object(value);
  const json* name = member_of(object, "name");
  if (!name || !name->is_string()) name = member_of(object, "tool");
  if (!name || !name->is_string() || !names.count(name->get<std::string>())) return std::nullopt;
  return ToolCall{"c" + std::to_string(index), name->get<std::string>(), std::nullopt, call_arguments(object)};
}

}  // namespace

std::vector<ToolCall> extract_text_tool_calls(std::string_view text, std::span<const json> tools) {
  std::set<std::string> names;
  for (const auto& spec : tools) {
    if (std::string name = member_text(spec, "name"); !name.empty()) names.insert(std::move(name));
  }
  if (names.empty()) return {};
  const std::string trimmed = text::trim(text);
  std::vector<ToolCall> calls;
  for (const json& value : whole_json_values(without_fence(trimmed))) {
    auto take = [&](const json& item) {
      if (auto call = parse_text_tool_call(item, names, calls.size())) calls.push_back(std::move(*call));
    };
    if (value.is_array()) {
      for (const auto& item : value) take(item);
    } else {
      take(value);
    }
  }
  return calls;
}

}  // namespace velto
