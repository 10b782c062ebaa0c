// A workspace on disk with a folder beside it that the tools must never reach, and the
// tool context of one agent working in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/tool_context.hpp"
#include "agent/tool_executor.hpp"
#include "app/app.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"

namespace velto::testing {

class ToolFixture : public ::testing::Test {
 protected:
  TempHome home;
  std::filesystem::path workspace = make_folder("ws");
  std::filesystem::path outside = make_folder("outside");
  App app;
  EventRecorder events{app};
  ToolContext context{.workspace = workspace, .agent_id = "run-1", .model = "m", .app = app};

  std::filesystem::path make_folder(const std::string& name) {
    auto folder = home.root() / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::string run(const std::string& tool, const nlohmann::json& arguments) {
    return execute_tool_call(context, ToolCall{"c1", tool, std::nullopt, arguments});
  }

  void put(const std::string& relative, const std::string& content) { write_text(workspace / relative, content); }
  std::string get(const std::string& relative) { return read_text(workspace / relative); }
};

}  // namespace velto::testing
