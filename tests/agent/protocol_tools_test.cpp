// The executor's MCP and language-server tools against real peers: an MCP server written
// with the official SDK, the published filesystem server, the fake server for a death
// mid-call, and the TypeScript language server from npm.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agent/mcp_tool_call.hpp"
#include "base/env.hpp"
#include "mcp/connect.hpp"
#include "mcp/mcp_test_support.hpp"
#include "support/process_table.hpp"
#include "support/protocol_peers.hpp"
#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses the audit log into JSON values in file order. An unset path or an absent file gives an
// empty list, so a missing log shows up as a count mismatch in the calling test; a line that isn't
// JSON throws out of json::parse and fails the test.
std::vector<json> audit_lines() {
  auto path = mcp_audit_path();
  if (!path || !fs::exists(*path)) return {};
  std::vector<json> lines;
  std::istringstream text(read_text(*path));
  for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
  return lines;
}

class AgentMcpTools : public ToolFixture {
 protected:
  // Writes the server entries as a config under the temporary home and connects through the same
  // path a configured server takes. It returns void because ASSERT_TRUE needs that. The streamed
  // message is evaluated on failure alone, so errors.front() isn't reached with an empty list.
  void connect(const json& servers, const McpDeadlines& deadlines = patient_deadlines()) {
    auto bootstrap = connect_configured_servers(write_mcp_config(home.root(), servers), deadlines);
    ASSERT_TRUE(bootstrap.errors.empty()) << bootstrap.errors.front();
    // Later run() calls find their servers through this context, so connect() has to come before
    // the first MCP call of a test.
    context.mcp = bootstrap.state;
  }
};

// Six calls cover three outcomes: two answers, two failures reported by a server, and two ids that
// fail before a server is chosen. The first four leave audit lines, in call order.
TEST_F(AgentMcpTools, RealServersAnswerTheModelAndCallsAreAudited) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  put("notes.txt", "remember the milk");
  // The filesystem server is given the workspace as its root, which is why notes.txt can be read
  // below and /etc/hostname can't.
  connect({{"sdk", sdk_test_server_entry()}, {"fs", npm_mcp_entry("mcp-server-filesystem", {workspace.string()})}});

  // C3 A9 is é in UTF-8, so a non-ASCII character passes through the arguments, the reply and the
  // audit preview.
  EXPECT_EQ(run("mcp__sdk__echo", {{"text", "h\xC3\xA9llo"}}), "echo: h\xC3\xA9llo");
  EXPECT_EQ(run("mcp__fs__read_text_file", {{"path", (workspace / "notes.txt").string()}}), "remember the milk");
  EXPECT_EQ(run("mcp__sdk__refuse", {{"why", "policy"}}), "[error] refused: policy");
  // The wording of this refusal belongs to the published server, so the test pins the prefix and
  // reuses the remaining text for the expected preview.
  std::string outside = run("mcp__fs__read_text_file", {{"path", "/etc/hostname"}});
  EXPECT_TRUE(outside.starts_with("[error] ")) << outside;
  // Neither reaches a server: no audit line.
  EXPECT_EQ(run("mcp__memory__read_graph", json::object()), "[error] MCP server 'memory' is not connected");
  EXPECT_EQ(run("mcp__sdk", json::object()), "[error] not an MCP tool id: mcp__sdk");

  auto lines = audit_lines();
  // Fatal on purpose: the loop below indexes expected[] by the number of log lines, so a longer
  // log would read past its four entries.
  ASSERT_EQ(lines.size(), 4u);
  struct Expected {
    const char* server;
    const char* tool;
    bool ok;
    std::string preview;
  };
  // The model sees failures as "[error] ..." while the log writes "ERROR: ...". The first prefix
  // is 8 characters long, so substr(8) leaves the bare message to put behind the second.
  const Expected expected[] = {{"sdk", "echo", true, "echo: h\xC3\xA9llo"},
                               {"fs", "read_text_file", true, "remember the milk"},
                               {"sdk", "refuse", false, "ERROR: refused: policy"},
                               {"fs", "read_text_file", false, "ERROR: " + outside.substr(8)}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["server"], expected[i].server) << i;
    EXPECT_EQ(lines[i]["tool"], expected[i].tool) << i;
    EXPECT_EQ(lines[i]["ok"], expected[i].ok) << i;
    EXPECT_EQ(lines[i]["result_preview"], expected[i].preview) << i;
  }
  // The length is that of the compact JSON in bytes: {"text":"héllo"} gives 17, with é counted as
  // two.
  EXPECT_EQ(lines[0]["args_len"], json({{"text", "h\xC3\xA9llo"}}).dump().size());
}

// The first call meets the closing connection and drops the server from the connected set. The
// second then fails at the lookup without reaching a server, so the log holds one line for two
// calls.
TEST_F(AgentMcpTools, AServerThatDiesMidCallIsReportedAndDropped) {
  connect({{"fake", fake_mcp_entry("exit-on-call")}});
  EXPECT_EQ(run("mcp__fake__echo", {{"text", "x"}}), "[error] server closed the connection");
  EXPECT_EQ(run("mcp__fake__echo", {{"text", "x"}}), "[error] MCP server 'fake' is not connected");
  auto lines = audit_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result_preview"], "ERROR: server closed the connection");
  // The process may outlast the error reply for a moment, so its end is awaited for up to 20
  // seconds instead of checked once.
  EXPECT_TRUE(no_children_within(std::chrono::seconds(20)));
}

// A small TypeScript project whose answers lie in another file than the one asked about.
class AgentLanguageServerTools : public ToolFixture {
 protected:
  // As a member it is built before SetUp and stays in force for the whole test. The servers'
  // folder goes first and the inherited PATH stays behind it.
  ScopedEnv search_path{"PATH", protocol_servers_bin().string() + ":" + env::get("PATH").value_or("/usr/bin:/bin")};

  void SetUp() override {
    put("tsconfig.json", R"({"compilerOptions": {"strict": true, "module": "ES2020", "moduleResolution": "node"}})");
    fs::create_directories(workspace / "src");
    // The expected answers depend on these exact texts. "export function " is 16 characters, so
    // add sits at 1:17 here; in main.ts it sits at 1:10 in the import and 2:13 in the call. An
    // edit to either file moves those positions.
    put("src/math.ts", "export function add(a: number, b: number): number {\n  return a + b;\n}\n");
    put("src/main.ts", "import { add } from \"./math\";\nconsole.log(add(1, 2));\n");
    // Answers carry resolved paths, and a temporary folder may be reached through a symlink, so
    // expectations use the canonical form.
    real = fs::canonical(workspace).string();
  }

  std::string real;
};

// Each case starts a server of its own, so each is a test of its own.
struct LanguageServerCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* tool;
  json arguments;
  std::string answer;  // "<root>" stands for the workspace's real path
};

// GoogleTest finds this by the parameter's namespace; without it a failing case would be shown as
// raw bytes.
void PrintTo(const LanguageServerCase& c, std::ostream* out) { *out << c.name; }

class AgentLanguageServerAnswers : public AgentLanguageServerTools,
                                   public ::testing::WithParamInterface<LanguageServerCase> {};

TEST_P(AgentLanguageServerAnswers, FromTheRealServer) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  const auto& c = GetParam();
  std::string expected = c.answer;
  // Fills in the 6-character placeholder wherever it occurs, three times in the references case
  // and not at all in the error case.
  for (size_t at = expected.find("<root>"); at != std::string::npos; at = expected.find("<root>", at)) {
    expected.replace(at, 6, real);
  }
  EXPECT_EQ(run(c.tool, c.arguments), expected);
  EXPECT_TRUE(no_children_within(std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, AgentLanguageServerAnswers,
    ::testing::Values(
        LanguageServerCase{"definition_in_another_file", "definition",
                           {{"path", "src/main.ts"}, {"line", 2}, {"character", 13}}, "<root>/src/math.ts:1:17"},
        LanguageServerCase{"references_across_files", "references", {{"path", "src/math.ts"}, {"symbol", "add"}},
                           "<root>/src/math.ts:1:17\n<root>/src/main.ts:1:10\n<root>/src/main.ts:2:13"},
        LanguageServerCase{"outline", "outline", {{"path", "src/math.ts"}}, "add  (line 1)"},
        LanguageServerCase{"no_position", "definition", {{"path", "src/main.ts"}},
                           "[error] provide line+character (1-indexed) or a symbol to locate"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tries two ways out of the workspace with the three tools: a link inside it whose target lies
// outside, and an absolute path. For the link, the answer must be an error and must not contain a
// location in the target file.
TEST_F(AgentLanguageServerTools, PathsStayInsideTheWorkspace) {
  write_text(outside / "secret.ts", "export const secret = 1;\n");
  fs::create_symlink(outside / "secret.ts", workspace / "link.ts");
  for (const char* tool : {"definition", "references", "outline"}) {
    std::string answer = run(tool, {{"path", "link.ts"}, {"symbol", "secret"}});
    EXPECT_TRUE(answer.starts_with("[error] ")) << tool << ": " << answer;
    EXPECT_EQ(answer.find("secret.ts:"), std::string::npos) << answer;
    EXPECT_EQ(run(tool, {{"path", (outside / "secret.ts").string()}, {"symbol", "secret"}}),
              "[error] absolute paths are not allowed; use a path relative to the workspace");
    EXPECT_EQ(run(tool, {{"path", "notes.md"}}), "[error] no language server mapped for notes.md");
  }
}

TEST_F(AgentLanguageServerTools, AServerThatIsMissingIsNamed) {
  // Hides the fixture's PATH for this test. The folder isn't created here, so the lookup fails and
  // the message has to name the program to install.
  ScopedEnv bare_path{"PATH", (home.root() / "empty-bin").string()};
  EXPECT_EQ(run("outline", {{"path", "src/math.ts"}}),
            "[error] typescript-language-server not available (not found on PATH). Install it to use this tool.");
}

}  // namespace
}  // namespace velto::testing
