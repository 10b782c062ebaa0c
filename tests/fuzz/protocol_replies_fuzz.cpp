// Feeds arbitrary lines to the protocol clients' readers: each line as an MCP server's output
// line and as a language server's message body, for the request numbers 0 and 1, then every
// result that comes back through the renderers a model's answer text is built with.
#include <cstdint>
#include <string>
#include <string_view>

#include "lsp/lsp_client.hpp"
#include "lsp/lsp_query.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/tool_call.hpp"

namespace {

void render(const velto::json& result) {
  (void)velto::mcp_result_text(result);
  for (auto operation : {velto::LspOperation::definition, velto::LspOperation::references, velto::LspOperation::outline}) {
    (void)velto::lsp_answer_text(operation, result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    std::string_view line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    (void)velto::file_uri_display_path(line);
    for (uint64_t id : {0u, 1u}) {
      if (auto reply = velto::mcp_response_for(line, id); reply && reply->ok()) render(**reply);
      if (auto reply = velto::lsp_response_for(line, id); reply && reply->ok()) render(**reply);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}
