// Hosts the local tool server on an ephemeral loopback port for bench/tool_server_bench.mjs:
// prints its SSE address and serves until standard input closes.
#include <unistd.h>

#include <cstdio>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "fennix_server/tool_server.hpp"

int main() {
  velto::App app;
  auto state = std::make_shared<velto::ToolServerState>(app, velto::register_session_states(app), velto::kDefaultToolServerPathId);
  auto server = velto::ToolServer::start(state, {.port = 0});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->sse_url().c_str());
  std::fflush(stdout);
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
