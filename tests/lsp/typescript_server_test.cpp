// The client against the real typescript-language-server (with TypeScript 5) from npm, on a
// small workspace whose answers lie in other files than the one asked about.
#include <gtest/gtest.h>

#include "lsp/lsp_query.hpp"
#include "support/process_table.hpp"
#include "support/protocol_peers.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Holds a small project of three sources in which main.ts uses what the other two export. The
// expected positions are counted from the texts below, so moving a line or a word in them changes
// the answers.
class TypeScriptServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A space in the folder name puts percent-encoding on every URI of the exchange.
    workspace_ = home_.root() / "my project";
    fs::create_directories(workspace_ / "src");
    testing::write_text(workspace_ / "tsconfig.json",
                        R"({"compilerOptions": {"strict": true, "target": "ES2020", "module": "ES2020",
                             "moduleResolution": "node"}, "include": ["src"]})");
    testing::write_text(workspace_ / "src/math.ts",
                        "export function add(a: number, b: number): number {\n"
                        "  return a + b;\n"
                        "}\n"
                        "\n"
                        "export class Counter {\n"
                        "  private count = 0;\n"
                        "  increment(): number {\n"
                        "    return ++this.count;\n"
                        "  }\n"
                        "}\n");
    testing::write_text(workspace_ / "src/my util.ts", "export const greeting = \"h\xC3\xA9llo\";\n");
    testing::write_text(workspace_ / "src/main.ts",
                        "import { add, Counter } from \"./math\";\n"
                        "import { greeting } from \"./my util\";\n"
                        "\n"
                        "const counter = new Counter();\n"
                        "console.log(add(1, 2), counter.increment(), greeting);\n");
    // The server's answers name resolved paths, so expectations are built on this one. canonical()
    // needs an existing folder and has to come after the creation.
    real_ = fs::canonical(workspace_).string();
  }

  // Runs one query on the project. It takes either line and character or a symbol, and neither for
  // an outline.
  Result<std::string> ask(std::string path, std::optional<uint64_t> line, std::optional<uint64_t> character,
                          std::optional<std::string> symbol, LspOperation operation) {
    // env_path() is read before the variable is replaced, so the old search path stays behind the
    // servers' folder and other programs can still be found.
    testing::ScopedEnv search_path("PATH", testing::protocol_servers_bin().string() + ":" + env_path());
    return lsp_query(LspQuery{workspace_, std::move(path), line, character, std::move(symbol), operation}, nullptr,
                     std::chrono::seconds(100));
  }

  // getenv returns null for an unset variable, and a std::string must not be built from null.
  static std::string env_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }

  testing::TempHome home_;
  fs::path workspace_;
  std::string real_;
};

TEST_F(TypeScriptServer, DefinitionInAnotherFile) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  // 5:13 is the call in main.ts, and the answer must lead to the declaration in math.ts.
  auto add = ask("src/main.ts", 5, 13, std::nullopt, LspOperation::definition);
  ASSERT_TRUE(add.ok()) << add.error();
  EXPECT_EQ(*add, real_ + "/src/math.ts:1:17");

  // By symbol: its first occurrence is the import, which leads to the exporting file.
  auto greeting = ask("src/main.ts", std::nullopt, std::nullopt, "greeting", LspOperation::definition);
  ASSERT_TRUE(greeting.ok()) << greeting.error();
  EXPECT_EQ(*greeting, real_ + "/src/my util.ts:1:14");
  // The real server runs processes of its own, so they get up to 20 seconds to disappear, where
  // the fake-server tests expect none at once.
  EXPECT_TRUE(testing::no_children_within(std::chrono::seconds(20)));
}

// The symbol's first occurrence in math.ts is the declaration itself. The answer lists it too,
// followed by the import and the call in main.ts.
TEST_F(TypeScriptServer, ReferencesAcrossFiles) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  auto references = ask("src/math.ts", std::nullopt, std::nullopt, "add", LspOperation::references);
  ASSERT_TRUE(references.ok()) << references.error();
  EXPECT_EQ(*references, real_ + "/src/math.ts:1:17\n" + real_ + "/src/main.ts:1:10\n" + real_ + "/src/main.ts:5:13");
}

// Class members appear two spaces deeper than their class, the private field included.
TEST_F(TypeScriptServer, Outline) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  auto outline = ask("src/math.ts", std::nullopt, std::nullopt, std::nullopt, LspOperation::outline);
  ASSERT_TRUE(outline.ok()) << outline.error();
  EXPECT_EQ(*outline, "add  (line 1)\nCounter  (line 5)\n  count  (line 6)\n  increment  (line 7)");
}

TEST_F(TypeScriptServer, PositionOutOfRange) {
  VELTO_REQUIRE_PROTOCOL_SERVERS();
  auto answer = ask("src/main.ts", 999, 1, std::nullopt, LspOperation::definition);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "[lsp] no results.");
  EXPECT_TRUE(testing::no_children_within(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace velto
