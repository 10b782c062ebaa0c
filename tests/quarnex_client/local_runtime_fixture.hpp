// Two fake local runtimes announced through port files, so discovery yields them first and
// the two default addresses after them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "support/test_env.hpp"

namespace velto::testing {

class TwoRuntimes : public ::testing::Test {
 protected:
  TempHome home;
  fakes::FakeHttpServer first;
  fakes::FakeHttpServer second;
  ScopedEnv ports{"QUARNEX_RUNTIME_PORTS_DIR", (home.root() / "ports").string()};
  ScopedEnv unpinned{"LOCAL_INFERENCE_URL", std::nullopt};
  ScopedEnv backend{"ZADORUZA_LOCAL_INFERENCE_BACKEND", std::nullopt};

  void SetUp() override {
    write_text(home.root() / "ports" / "brisel-control.json", R"({"port":)" + std::to_string(first.port()) + "}");
    write_text(home.root() / "ports" / "conduit.json", R"({"port":)" + std::to_string(second.port()) + "}");
  }

  static std::vector<std::string> seen(const fakes::FakeHttpServer& server) {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.method + " " + request.path);
    return out;
  }
};

// The URL of a loopback port that nothing listens on any more.
inline std::string closed_url() {
  fakes::FakeHttpServer gone;
  return gone.url();
}

}  // namespace velto::testing
