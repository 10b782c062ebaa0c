// Where the protocol-client tests find their peers: the fake servers in tests/fakes, and the
// real MCP servers, MCP SDK and TypeScript language server installed in tests/protocol_servers.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/process.hpp"

namespace velto::testing {

inline std::filesystem::path source_folder() { return VELTO_SOURCE_DIR; }

inline std::filesystem::path fake_mcp_server_script() { return source_folder() / "tests/fakes/fake_mcp_server.mjs"; }
inline std::filesystem::path fake_lsp_server_script() { return source_folder() / "tests/fakes/fake_lsp_server.mjs"; }

inline std::filesystem::path protocol_servers_folder() { return source_folder() / "tests/protocol_servers"; }
inline std::filesystem::path protocol_servers_bin() { return protocol_servers_folder() / "node_modules/.bin"; }

// scripts/npm_install.sh leaves this marker once the folder's packages are in place.
inline bool protocol_servers_installed() {
  return std::filesystem::exists(protocol_servers_folder() / "node_modules/.velto-installed-lock");
}

inline std::string node_program() {
  auto found = process::find_program("node");
  return found ? found->string() : "node";
}

// True once the process has ended (gone, or a zombie waiting for its reaper).
inline bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

inline bool process_ends_within(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velto::testing

// Skips a test whose real peers were not installed (CI installs them through scripts/setup.sh).
#define VELTO_REQUIRE_PROTOCOL_SERVERS()                                                                 \
  if (!::velto::testing::protocol_servers_installed())                                                   \
  GTEST_SKIP() << "tests/protocol_servers has no installed packages: run scripts/setup.sh "             \
                  "(or bash scripts/npm_install.sh tests/protocol_servers)"
