// Feeds arbitrary model answers to the reply parser of chat-completions turns and to the
// recovery of tool calls written in a reply's text.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/chat_turn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<velto::json> tools = {
      {{"name", "read_file"}, {"description", "d"}, {"parameters", {{"type", "object"}}}},
      {{"name", "run_command"}, {"description", "d"}, {"parameters", {{"type", "object"}}}},
  };
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& call : velto::extract_text_tool_calls(text, tools)) {
    if (call.name != "read_file" && call.name != "run_command") __builtin_trap();
  }
  auto reply = velto::parse_json(text);
  if (reply) (void)velto::parse_openai_reply(*reply, tools);
  return 0;
}
