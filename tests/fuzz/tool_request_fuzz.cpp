// Bytes from a client of the local tool server, read the way the server reads them: heads
// one after another, their bodies by length or in chunks, the query and the JSON-RPC body.
// Nothing may crash, and no step may claim more bytes than it was given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fennix_server/http_wire.hpp"
#include "fennix_server/jsonrpc.hpp"

using namespace velto::fennix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  constexpr size_t kLimit = 2 * 1024 * 1024;
  while (!input.empty()) {
    HeadParse parsed = parse_head(input);
    if (parsed.status != HeadStatus::complete) return 0;
    if (parsed.size == 0 || parsed.size > input.size()) abort();
    input.erase(0, parsed.size);
    parse_query(parsed.head.query);
    auto framing = body_framing(parsed.head);
    if (!framing) return 0;
    std::string body;
    if (framing->kind == BodyFraming::content_length) {
      if (framing->length > input.size()) return 0;
      body = input.substr(0, framing->length);
      input.erase(0, framing->length);
    } else if (framing->kind == BodyFraming::chunked) {
      ChunkedBody chunked(kLimit);
      size_t used = 0;
      ChunkedBody::Step step = chunked.feed(input, used);
      if (used > input.size()) abort();
      input.erase(0, used);
      if (step != ChunkedBody::Step::done) return 0;
      body = std::move(chunked.body());
    }
    auto request = decode_jsonrpc_request(body);
    if (auto* decoded = std::get_if<JsonRpcRequest>(&request)) (void)jsonrpc_response(*decoded, nullptr);
  }
  return 0;
}
