#include "agent/tool_catalog.hpp"

#include <gtest/gtest.h>


namespace velto {
namespace {

TEST(ToolCatalog, ThirteenBuiltinToolsInModelOrder) {
  std::vector<std::string> names;
  for (const auto& spec : builtin_tool_specs()) names.push_back(spec["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"read_file", "write_file", "edit", "apply_patch", "list_dir", "grep",
                                             "semantic_search", "definition", "references", "outline", "run_command",
                                             "list_options", "update_plan"}));
}

TEST(ToolCatalog, ToolDescriptionsSerialiseWithSortedKeys) {
  auto specs = builtin_tool_specs();
  EXPECT_EQ(specs[2].dump(),
            "{\"description\":\"Replace a UNIQUE occurrence of old_str with new_str in a file. Errors instead of "
            "misfiring if old_str is missing or matches more than once \xE2\x80\x94 include enough surrounding context "
            "to identify exactly one location.\",\"name\":\"edit\",\"parameters\":{\"properties\":{\"new_str\":{"
            "\"type\":\"string\"},\"old_str\":{\"type\":\"string\"},\"path\":{\"type\":\"string\"}},\"required\":["
            "\"path\",\"old_str\",\"new_str\"],\"type\":\"object\"}}");
  EXPECT_EQ(specs[4].dump(),
            "{\"description\":\"List entries in a directory relative to the workspace root (default root).\","
            "\"name\":\"list_dir\",\"parameters\":{\"properties\":{\"path\":{\"type\":\"string\"}},\"required\":[],"
            "\"type\":\"object\"}}");
  EXPECT_EQ(specs[7]["parameters"].dump(),
            "{\"properties\":{\"character\":{\"type\":\"integer\"},\"line\":{\"type\":\"integer\"},\"path\":{\"type\":"
            "\"string\"},\"symbol\":{\"type\":\"string\"}},\"required\":[\"path\"],\"type\":\"object\"}");
  EXPECT_EQ(specs[11]["parameters"]["required"], json::array());
  EXPECT_EQ(specs[12]["parameters"].dump(),
            "{\"properties\":{\"steps\":{\"items\":{\"properties\":{\"status\":{\"enum\":[\"todo\",\"doing\",\"done\"],"
            "\"type\":\"string\"},\"step\":{\"type\":\"string\"}},\"required\":[\"step\"],\"type\":\"object\"},\"type\":"
            "\"array\"}},\"required\":[\"steps\"],\"type\":\"object\"}");
  EXPECT_EQ(specs[10]["description"],
            "Run a shell command in the workspace root and return stdout+stderr+exit code. Use to build, test, and run "
            "code.");
}

TEST(ToolCatalog, InvokeSelfDescription) {
  auto spec = invoke_self_tool_spec();
  EXPECT_EQ(spec["name"], "invoke_self");
  EXPECT_NE(spec["description"].get<std::string>().find("orchestrator \xE2\x86\x92 cohorts \xE2\x86\x92 workers"),
            std::string::npos);
  EXPECT_EQ(spec["parameters"].dump(),
            "{\"properties\":{\"tasks\":{\"description\":\"Independent subtask prompts \xE2\x80\x94 one subagent per "
            "item, all run in parallel.\",\"items\":{\"type\":\"string\"},\"type\":\"array\"}},\"required\":[\"tasks\"],"
            "\"type\":\"object\"}");
}

}  // namespace
}  // namespace velto
