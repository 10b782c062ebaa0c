// Commands that probe fixed loopback ports (the proxy's 8787/8790/8791/8792 and the fabric
// daemon's default 8787). CTest runs this binary under one resource lock, so these tests
// never race each other for the ports; a port held by something else skips the test.
#include <gtest/gtest.h>

#include "fakes/tcp_listener.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(FixedPorts, PelkStatusProbesTheFourProxyPorts) {
  testing::TempHome home;
  App app;
  testing::TcpListener gemini(8787), mistral(8791);
  testing::TcpListener openrouter(8790, false), groq(8792, false);
  if (!gemini.ok() || !mistral.ok() || !openrouter.ok() || !groq.ok()) GTEST_SKIP() << "a proxy port is in use";
  auto reply = testing::call(app, "pelk_status");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["gemini_port"], true);
  EXPECT_EQ(reply.value["mistral_port"], true);
  EXPECT_EQ(reply.value["openrouter_port"], false);
  EXPECT_EQ(reply.value["groq_port"], false);
  EXPECT_EQ(reply.value["path"], (home.root() / "Desktop" / "pelk").string());
  EXPECT_EQ(reply.value["auto_start"], true);
}

TEST(FixedPorts, EngineBenchmarkUsesTheDefaultFabricPort) {
  testing::TempHome home;
  App app;
  testing::ScopedEnv unset("ZADORUZA_FABRIC_PORT", std::nullopt);
  {
    testing::TcpListener held(8787, false);
    if (!held.ok()) GTEST_SKIP() << "port 8787 is in use";
    auto reply = testing::call(app, "engine_benchmark", json::object());
    EXPECT_EQ(reply.value["benchmarks"][1]["error"], "http://127.0.0.1:8787 is not reachable");
  }
  testing::TcpListener daemon(8787);
  if (!daemon.ok()) GTEST_SKIP() << "port 8787 is in use";
  auto reply = testing::call(app, "engine_benchmark", json::object());
  EXPECT_EQ(reply.value["benchmarks"][1]["ok"], true);
  EXPECT_EQ(reply.value["benchmarks"][1]["error"], nullptr);
}

}  // namespace
}  // namespace velto
