/*
 * Converts between text and JSON values on top of nlohmann::json. The four parse functions first
 * run check_json_depth, a flat scan without recursion, and only text that passes reaches the
 * library's parser. parse_json_strict adds a callback that keeps a stack of open containers to
 * find repeated member names, which the finished value no longer shows. Malformed text comes back
 * as a failure or a discarded value, not as an exception.
 */
#include "base/json.hpp"

#include <nlohmann/json.hpp>

namespace velto {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// Tracks member names per open object while the parser runs.
struct Frame {
  bool is_object = false;
  std::vector<std::string> names;
  std::string label;  // how this container is reached from its parent
};

}  // namespace

// Indent -1 puts everything on one line, and false leaves non-ASCII characters unescaped. The
// library's default handler would throw on invalid UTF-8.
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, kReplace); }
std::string dump_compact(const ordered_json& value) { return value.dump(-1, ' ', false, kReplace); }
std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, kReplace); }
std::string dump_pretty(const ordered_json& value) { return value.dump(2, ' ', false, kReplace); }

Status check_json_depth(std::string_view text) {
  size_t depth = 0;
  size_t line = 1;
  size_t column = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // Covers just the next character, so an escaped quote does not end the string, but a quote
        // after two backslashes does.
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return fail("recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is left for the parser to reject, since decrementing would wrap
      // the unsigned counter.
      --depth;
    }
  }
  return {};
}

Result<StrictParse> parse_json_strict(std::string_view text) {
  if (auto deep = check_json_depth(text); !deep) return deep.failure();
  // The library skips a leading byte-order mark, so it has to be refused here.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("expected value at line 1 column 1 (byte-order mark)");
  }
  StrictParse out;
  std::vector<Frame> stack;
  std::string pending_key;
  // A key event comes right before its value, so pending_key still names the container that is
  // opening.
  auto child_label = [&]() -> std::string {
    if (stack.empty()) return {};
    return stack.back().is_object ? pending_key : "[]";
  };
  auto callback = [&](int, nlohmann::ordered_json::parse_event_t event, ordered_json& parsed) {
    using E = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        stack.push_back(Frame{event == E::object_start, {}, child_label()});
        break;
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key: {
        pending_key = parsed.get<std::string>();
        auto& names = stack.back().names;
        for (const auto& seen : names) {
          if (seen == pending_key) {
            DuplicateMember dup;
            // Starts at 1 because the outermost container has no label. For {"a":{"b":1,"b":2}}
            // the path is ["a"] and the name is b; a name seen three times is recorded twice.
            for (size_t i = 1; i < stack.size(); ++i) dup.path.push_back(stack[i].label);
            dup.name = pending_key;
            out.duplicates.push_back(std::move(dup));
            break;
          }
        }
        names.push_back(pending_key);
        break;
      }
      case E::value:
        break;
    }
    return true;
  };
  try {
    out.value = ordered_json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return out;
}

Result<json> parse_json(std::string_view text) {
  if (auto deep = check_json_depth(text); !deep) return deep.failure();
  try {
    return json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

json parse_json_or_discarded(std::string_view text) {
  if (!check_json_depth(text)) return json(json::value_t::discarded);
  return json::parse(text.begin(), text.end(), nullptr, false);
}

ordered_json parse_ordered_json_or_discarded(std::string_view text) {
  if (!check_json_depth(text)) return ordered_json(ordered_json::value_t::discarded);
  return ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace velto
