/*
 * Checks the status report for a local proxy and the command that starts its script,
 * rotating_proxy.py. Three inputs shape the status: settings.json in the data folder, the ports
 * handed in, and GEMINI_API_KEY. The tests change these between calls and expect each call to read
 * them afresh. The start tests put a fake python3, or none, on PATH and look at what it recorded.
 */
#include "runtime_bridge/pelk.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_programs.hpp"
#include "fakes/tcp_listener.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

class PelkTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  fs::path proxy = home.root() / "proxy";
  // Replaces the whole file, so keys from an earlier call are gone and fall back to their
  // defaults.
  void settings(const std::string& text) { testing::write_text(home.data_folder() / "settings.json", text); }
};

TEST_F(PelkTest, StatusReadsSettingsPortsAndTheRoutingKey) {
  testing::TcpListener gemini, groq;
  // These two have real port numbers but must be reported as closed.
  testing::TcpListener openrouter(0, false), mistral(0, false);
  // The ports are matched by position, in an order that differs from the sorted keys of the
  // report.
  PelkPorts ports{gemini.port(), openrouter.port(), mistral.port(), groq.port()};
  // Clears any key set on the machine, which could otherwise change routing_enabled.
  testing::ScopedEnv key("GEMINI_API_KEY", std::nullopt);
  json defaults = pelk_status(ports);
  EXPECT_EQ(defaults, (json{{"auto_start", true},
                            {"gemini_port", true},
                            {"groq_port", true},
                            {"mistral_port", false},
                            {"note", "Ports are checked on localhost; no cloud connection is opened."},
                            {"openrouter_port", false},
                            {"path", (home.root() / "Desktop" / "pelk").string()},
                            {"routing_enabled", false},
                            {"script_exists", false}}));

  settings(R"({"pelkPath":")" + proxy.string() + R"(","pelkAutoStart":false})");
  testing::write_text(proxy / "rotating_proxy.py", "");
  testing::ScopedEnv routed("GEMINI_API_KEY", "vqffvt-def-mgys");
  json configured = pelk_status(ports);
  EXPECT_EQ(configured["path"], proxy.string());
  EXPECT_EQ(configured["auto_start"], false);
  EXPECT_EQ(configured["script_exists"], true);
  EXPECT_EQ(configured["routing_enabled"], true);
  // The key is compared exactly: one trailing space is enough to turn routing off.
  testing::ScopedEnv spaced("GEMINI_API_KEY", "vqffvt-def-mgys ");
  EXPECT_EQ(pelk_status(ports)["routing_enabled"], false);
  // The placeholder is a setting whose default is the proxy's well-known value.
  settings(R"({"pelkPlaceholder":"local-proxy"})");
  testing::ScopedEnv custom("GEMINI_API_KEY", "local-proxy");
  EXPECT_EQ(pelk_status(ports)["routing_enabled"], true);
}

TEST_F(PelkTest, StartRunsTheScriptDetachedInItsFolder) {
  settings(R"({"pelkPath":")" + proxy.string() + R"("})");
  // The script is looked for first, so the error names its full path.
  auto missing = testing::call(app, "start_pelk_proxy");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "Pelk rotating_proxy.py not found at " + (proxy / "rotating_proxy.py").string());

  testing::write_text(proxy / "rotating_proxy.py", "");
  auto record = home.root() / "started";
  testing::FakeBin bin(home.root() / "bin");
  // The record is written under a temporary name and then renamed, so the polling loop below
  // cannot read a half-written file.
  bin.add("python3", "#!/bin/sh\necho \"$(pwd)|$*\" > '" + record.string() + ".tmp'; mv '" + record.string() +
                         ".tmp' '" + record.string() + "'\n");
  auto reply = testing::call(app, "start_pelk_proxy");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["script_exists"], true);
  EXPECT_EQ(reply.value["path"], proxy.string());
  // The reply does not wait for the script to finish, so allow it up to 200 times 10 ms, about two
  // seconds.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_text(record), proxy.string() + "|rotating_proxy.py --all\n");
}

TEST_F(PelkTest, StartWithoutAnInterpreterFails) {
  settings(R"({"pelkPath":")" + proxy.string() + R"("})");
  testing::write_text(proxy / "rotating_proxy.py", "");
  // No program is added and the machine's PATH is shut out, so python3 cannot be found although
  // the script exists.
  testing::FakeBin empty(home.root() / "empty-bin", false);
  auto reply = testing::call(app, "start_pelk_proxy");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "program not found: python3");
}

}  // namespace
}  // namespace velto
