// A fake task-fabric daemon on an ephemeral loopback port, reached through
// ZADORUZA_FABRIC_PORT, with a private home for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/test_env.hpp"

namespace velto {

class FabricTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  fakes::FakeHttpServer daemon;
  testing::ScopedEnv port{"ZADORUZA_FABRIC_PORT", std::to_string(daemon.port())};

  static fakes::Script reply(int status, const std::string& body) {
    return fakes::Script::respond(status, body, {{"Content-Type", "application/json"}});
  }
  void answer(const std::string& method, const std::string& path, const std::string& body, int status = 200) {
    daemon.on(method, path, reply(status, body));
  }
  // The bodies the daemon received on that path, in order.
  std::vector<std::string> bodies(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& request : daemon.requests()) {
      if (request.path == path) out.push_back(request.body);
    }
    return out;
  }
  testing::Reply call(const std::string& command, const json& payload = json::object()) {
    return testing::call(app, command, payload);
  }
};

}  // namespace velto
