/*
 * Reads the fabric port from the environment, builds the base URL from it and tries real
 * connections on local ports.
 */
#include "runtime_bridge/fabric_address.hpp"

#include <gtest/gtest.h>

#include "fakes/tcp_listener.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(FabricAddress, PortComesFromTheEnvironment) {
  // 1024 is accepted where 1023 is not, and 70000 is too large for 16 bits; a plus sign passes but
  // a space on either side does not, and refused values give 8787.
  struct Case {
    std::optional<std::string> value;
    uint16_t port;
  } cases[] = {{std::nullopt, 8787}, {"1023", 8787}, {"1024", 1024}, {" 9000", 8787},
               {"+9000", 9000},      {"70000", 8787}, {"", 8787},     {"9000 ", 8787}};
  for (const auto& c : cases) {
    testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", c.value);
    EXPECT_EQ(fabric_port(), c.port) << c.value.value_or("<unset>");
    EXPECT_EQ(fabric_base_url(), "http://127.0.0.1:" + std::to_string(c.port));
  }
}

TEST(FabricAddress, ProbeConnectsOnlyToAListeningPort) {
  testing::TcpListener open;
  testing::TcpListener closed(0, false);
  ASSERT_TRUE(open.ok() && closed.ok());
  EXPECT_TRUE(probe_local_port(open.port()));
  EXPECT_FALSE(probe_local_port(closed.port()));
}

}  // namespace
}  // namespace velto
