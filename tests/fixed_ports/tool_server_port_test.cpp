// The local tool server's product port, 127.0.0.1:8765, as the set-up hook starts it. CTest
// runs this binary under the fixed-port lock; a port held by something else skips the test.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "fakes/tcp_listener.hpp"
#include "fennix_server/tool_server.hpp"
#include "support/test_env.hpp"
#include "fennix_server/http_peer.hpp"

namespace velto {
namespace {

TEST(FixedPorts, TheToolServerListensOn8765AndSaysSo) {
  {
    testing::TcpListener probe(kToolServerPort, false);
    if (!probe.ok()) GTEST_SKIP() << "port 8765 is in use";
  }
  // The server runs for the life of the process, so its application does too.
  static App* app = new App();
  auto state = std::make_shared<ToolServerState>(*app, register_session_states(*app), kDefaultToolServerPathId);
  ::testing::internal::CaptureStdout();
  run_tool_server(state);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Fennix Exec MCP server listening on 127.0.0.1:8765\n");

  testing::SseStream stream(kToolServerPort, tool_server_base_path(kDefaultToolServerPathId) + "/sse");
  EXPECT_EQ(stream.head.status, 200);
  auto endpoint = stream.next();
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->data.rfind("/mcp/fennixlocal-" + std::string(kDefaultToolServerPathId) + "/messages?sessionId=", 0), 0u);

  // A second server finds the port taken: it says so and the process goes on.
  ::testing::internal::CaptureStderr();
  run_tool_server(state);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Fennix Exec MCP server not started: bind 127.0.0.1:8765 failed: Address already in use (os error 98)\n");
}

}  // namespace
}  // namespace velto
