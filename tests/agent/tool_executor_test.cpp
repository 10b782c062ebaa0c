/*
 * Calls each built-in tool with malformed arguments and expects one fixed answer per tool,
 * whatever the shape. The tools come from the catalogue, so one without an entry in the expected
 * map makes at() throw and fails the test. All calls share one workspace, so a stray file would
 * show up in a later list_dir answer.
 */
#include "agent/tool_catalog.hpp"
#include "fakes/tcp_listener.hpp"
#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

using nlohmann::json;

class ToolExecutor : public ToolFixture {
 protected:
  // With nothing listening on this port, the answer of list_options does not depend on what runs
  // on the machine.
  ScopedEnv no_service{"VELTO_SERVICES_PORT", std::to_string(closed_port())};
};

// Arguments that are not an object, or whose members have the wrong type, count as
// missing: every tool answers with its own text and nothing outside the workspace moves.
TEST_F(ToolExecutor, ArgumentsOfTheWrongShapeCountAsMissing) {
  put("a.txt", "alpha\n");
  // A missing path acts as empty text and so names the workspace folder itself: reading or writing
  // it fails, while list_dir lists it. A missing pattern makes grep return every line.
  const std::map<std::string, std::string> expected = {
      {"read_file", "[error] Is a directory (os error 21)"},
      {"write_file", "[error] Is a directory (os error 21)"},
      {"edit", "[error] Is a directory (os error 21)"},
      {"apply_patch", "[error] cannot read  to patch it: Is a directory (os error 21)"},
      {"list_dir", "a.txt"},
      {"grep", "a.txt:1: alpha"},
      {"semantic_search", "[error] semantic_search needs a `query`."},
      {"definition", "[error] no language server mapped for "},
      {"references", "[error] no language server mapped for "},
      {"outline", "[error] no language server mapped for "},
      {"run_command", "\n[exit 0]"},
      {"list_options", "[options] catalog unavailable (velto-services not running)."},
      {"update_plan", "[ok] plan updated \u2014 0/0 steps done."},
  };
  const json shapes[] = {json(), json::array({"path", "a.txt"}), json("a.txt"), json(42),
                         json({{"path", 1}, {"content", false}, {"old_str", json::array()}, {"new_str", nullptr},
                               {"patch", 3}, {"pattern", 2.5}, {"query", json::object()}, {"command", true},
                               {"category", 9}})};
  for (const auto& spec : builtin_tool_specs()) {
    std::string name = spec["name"];
    for (const auto& arguments : shapes) {
      EXPECT_EQ(run(name, arguments), expected.at(name)) << name << " " << arguments.dump();
    }
  }
  EXPECT_EQ(get("a.txt"), "alpha\n");
}

}  // namespace
}  // namespace velto::testing
