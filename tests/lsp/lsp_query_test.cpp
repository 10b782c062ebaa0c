/*
 * Tests a language-server client at two levels: pure helpers on literal inputs, and whole queries
 * against a scripted server found on PATH. The fixture passes mode and log file through
 * environment variables, which the started process inherits. A test then compares the text the
 * query returned with the messages the server logged, and checks that no child process is left
 * once the query is back. The log outlives a single query, so a test that reads the messages of
 * several queries removes it between them.
 */
#include "lsp/lsp_query.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes/fake_program.hpp"
#include "support/process_table.hpp"
#include "support/protocol_peers.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The extension is matched without regard to case and only in the last path component:
// "src/Main.RS" finds a server, while "dir.ts/file" has no extension there and finds none.
TEST(LspServerTable, ByLowerCaseExtension) {
  struct Case {
    const char* path;
    const char* program;  // null: no server
    // Finer than the program: one TypeScript server takes four language ids here. Null exactly
    // where program is null.
    const char* language;
  };
  const Case cases[] = {
      {"src/Main.RS", "rust-analyzer", "rust"},      {"app.tsx", "typescript-language-server", "typescriptreact"},
      {"App.JSX", "typescript-language-server", "javascriptreact"},
      {"index.mjs", "typescript-language-server", "javascript"},
      {"lib.cjs", "typescript-language-server", "javascript"}, {"a.js", "typescript-language-server", "javascript"},
      {"mod.ts", "typescript-language-server", "typescript"},  {"tool.py", nullptr, nullptr},
      {"Makefile", nullptr, nullptr},                           {"dir.ts/file", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto server = lsp_server_for(c.path);
    if (!c.program) {
      EXPECT_FALSE(server) << c.path;
      continue;
    }
    // Must be fatal, as the next two lines dereference the result.
    ASSERT_TRUE(server) << c.path;
    EXPECT_EQ(server->program, c.program) << c.path;
    EXPECT_EQ(server->language_id, c.language) << c.path;
  }
  EXPECT_EQ(lsp_server_for("x.ts")->args, (std::vector<std::string>{"--stdio"}));
  // The doubled braces build an object inside an object. The same value must reach the server in
  // "initialize", which RequestSequenceAsTheServerSeesIt checks.
  EXPECT_EQ(lsp_server_for("x.ts")->initialization_options, (json{{"tsserver", {{"useSyntaxServer", "never"}}}}));
  EXPECT_TRUE(lsp_server_for("x.rs")->initialization_options.is_null());
}

// Encoding works on UTF-8 bytes and keeps the slashes: "ü" is the two bytes C3 BC and becomes
// %C3%BC. A raw "#" would begin a fragment, so it is escaped as well.
TEST(LspFileUri, EncodedOutAndDecodedBack) {
  EXPECT_EQ(path_to_file_uri("/ws/src/lib.rs"), "file:///ws/src/lib.rs");
  EXPECT_EQ(path_to_file_uri("/ws/my util/ü#1.ts"), "file:///ws/my%20util/%C3%BC%231.ts");
  EXPECT_EQ(file_uri_display_path("file:///ws/my%20util/%C3%BC%231.ts"), "/ws/my util/ü#1.ts");
  // Decoding is lenient: %25 gives "%", while %zz is no valid escape and stays as written.
  EXPECT_EQ(file_uri_display_path("file:///ws/50%25/%zz.ts"), "/ws/50%/%zz.ts");
  EXPECT_EQ(file_uri_display_path("file://localhost/ws/a.ts"), "/ws/a.ts");
  // Other schemes have no file path to show, so the URI is returned unchanged.
  EXPECT_EQ(file_uri_display_path("untitled:Untitled-1"), "untitled:Untitled-1");
  // The byte FF cannot occur in UTF-8, so it comes out as the replacement character U+FFFD, whose
  // bytes are EF BF BD.
  EXPECT_EQ(file_uri_display_path("file:///ws/%FF.ts"), "/ws/\xEF\xBF\xBD.ts");
}

TEST(LspLocation, LocationsAndLinks) {
  struct Case {
    const char* json_text;
    const char* line;  // null: nothing
  };
  const Case cases[] = {
      {R"({"uri":"file:///ws/src/lib.rs","range":{"start":{"line":9,"character":4}}})", "/ws/src/lib.rs:10:5"},
      {R"({"targetUri":"file:///ws/a.ts","targetRange":{"start":{"line":1,"character":0}},
           "targetSelectionRange":{"start":{"line":2,"character":3}}})", "/ws/a.ts:3:4"},
      {R"({"targetUri":"file:///ws/a.ts","targetRange":{"start":{"line":1,"character":0}}})", "/ws/a.ts:2:1"},
      {R"({"uri":"file:///ws/a.ts","range":{"start":{"line":-1,"character":1.5}}})", "/ws/a.ts:1:1"},
      {R"({"uri":"file:///ws/a.ts","range":[]})", "/ws/a.ts:1:1"},
      {R"({"uri":"file:///ws/a.ts"})", nullptr},
      {R"({"uri":7,"range":{}})", nullptr},
      {R"("file:///ws/a.ts")", nullptr},
  };
  for (const auto& c : cases) {
    auto line = format_lsp_location(json::parse(c.json_text));
    if (c.line) {
      // Comparing two optionals lets a missing line fail the check instead of being dereferenced.
      EXPECT_EQ(line, std::optional<std::string>(c.line)) << c.json_text;
    } else {
      EXPECT_FALSE(line) << c.json_text;
    }
  }
}

// Children follow their parent, two spaces deeper per level. The line comes from selectionRange
// before range, so Foo shows 3 rather than 2, and otherwise from location.range. A symbol without
// a position gets no line suffix, and a name that is not text, or an element that is no object,
// shows as "?".
TEST(LspOutline, NestedSymbolsFlattened) {
  auto symbols = json::parse(R"([
    {"name":"Foo","range":{"start":{"line":1}},"selectionRange":{"start":{"line":2}},
     "children":[{"name":"bar","range":{"start":{"line":3}}},
                 {"name":5,"location":{"range":{"start":{"line":7}}},"children":[{"name":"deep"}]}]},
    {"name":"flat","location":{"uri":"file:///ws/a.ts","range":{"start":{"line":0}}}},
    3
  ])");
  EXPECT_EQ(flatten_document_symbols(symbols),
            (std::vector<std::string>{"Foo  (line 3)", "  bar  (line 4)", "  ?  (line 8)", "    deep", "flat  (line 1)",
                                      "?"}));
}

// A workspace with one script file, and the fake language server on PATH under the real name.
class LspFakeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = home_.root() / "ws";
    fs::create_directories(workspace_ / "src");
    // Positions relies on this text. "helper" stands on the fifth line after ten characters,
    // zero-based 4:10. The last line puts a two-byte and a four-byte character before "target", so
    // counting bytes or code points would give a wrong column.
    testing::write_text(workspace_ / "src/main.ts",
                        "import { a } from './a';\n\n\n\nconst x = helper(1);\n\xC3\xA9\xF0\x9F\x98\x80 = target;\n");
    log_ = home_.root() / "lsp.log";
    // The exec replaces the shell with node, so the process the client started is the server
    // itself and stopping it does not leave node behind. "$@" hands on the client's arguments.
    fakes::install_fake_program(bin_, "typescript-language-server",
                                "exec '" + testing::node_program() + "' '" + testing::fake_lsp_server_script().string() +
                                    "' \"$@\"\n");
  }

  // Runs one query in the given mode. The environment is changed only for the duration of the
  // call, and the root is filled in here, so callers leave it empty.
  Result<std::string> ask(const std::string& mode, LspQuery query,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // The fake's folder comes first, so it wins over an installed server of the same name.
    testing::ScopedEnv path("PATH", bin_.string() + ":/usr/bin:/bin");
    testing::ScopedEnv fake_mode("FAKE_LSP_MODE", mode);
    testing::ScopedEnv fake_log("FAKE_LSP_LOG", log_.string());
    query.root = workspace_;
    return lsp_query(query, nullptr, limit);
  }

  // The messages the server received, parsed.
  std::vector<json> sent() const {
    std::vector<json> out;
    // No log means that no server wrote one, and the empty list is what the refusal tests look
    // for.
    if (!fs::exists(log_)) return out;
    std::istringstream lines(testing::read_text(log_));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

  // Must stay the first member: the initializer of bin_ below reads it, and members are
  // initialized in declaration order.
  testing::TempHome home_;
  fs::path bin_ = home_.root() / "bin";
  fs::path workspace_;
  fs::path log_;
};

// Line and character are one-based, as the user of a query gives them.
LspQuery definition_at(uint64_t line, uint64_t character) {
  return LspQuery{{}, "src/main.ts", line, character, std::nullopt, LspOperation::definition};
}

TEST_F(LspFakeServer, RequestSequenceAsTheServerSeesIt) {
  auto answer = ask("ok", definition_at(10, 5));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "/ws/src/my util.ts:10:5\n/ws/src/other.ts:4:8\nuntitled:Untitled-1:1:1");

  auto messages = sent();
  // "shutdown" and "exit" follow; the server may be stopped before it has read them.
  ASSERT_GE(messages.size(), 4u);
  // The client sends the resolved path, so a temporary folder reached through a symlink would not
  // match without canonical().
  std::string root_uri = path_to_file_uri(fs::canonical(workspace_));
  EXPECT_EQ(messages[0]["method"], "initialize");
  EXPECT_EQ(messages[0]["id"], 1);
  EXPECT_EQ(messages[0]["params"]["rootUri"], root_uri);
  // The client runs inside the test process, so its own pid is expected.
  EXPECT_EQ(messages[0]["params"]["processId"], ::getpid());
  EXPECT_EQ(messages[0]["params"]["initializationOptions"], (json{{"tsserver", {{"useSyntaxServer", "never"}}}}));
  // Tells the server that it may answer an outline with nested symbols instead of a flat list.
  EXPECT_EQ(messages[0]["params"]["capabilities"]["textDocument"]["documentSymbol"],
            (json{{"hierarchicalDocumentSymbolSupport", true}}));
  EXPECT_EQ(messages[1], (json{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}}));
  EXPECT_EQ(messages[2]["method"], "textDocument/didOpen");
  EXPECT_EQ(messages[2]["params"]["textDocument"]["languageId"], "typescript");
  EXPECT_EQ(messages[2]["params"]["textDocument"]["version"], 1);
  EXPECT_EQ(messages[2]["params"]["textDocument"]["uri"], root_uri + "/src/main.ts");
  EXPECT_EQ(messages[2]["params"]["textDocument"]["text"], testing::read_text(workspace_ / "src/main.ts"));
  EXPECT_EQ(messages[3]["method"], "textDocument/definition");
  // Only requests use up ids. The two notifications in between have none, so the request after
  // "initialize" is number 2.
  EXPECT_EQ(messages[3]["id"], 2);
  EXPECT_EQ(messages[3]["params"]["position"], (json{{"character", 4}, {"line", 9}}));
  const char* goodbye[] = {"shutdown", "exit"};
  // Accepts none, one or both of the closing messages, but only in this order.
  for (size_t i = 4; i < messages.size() && i < 6; ++i) EXPECT_EQ(messages[i]["method"], goodbye[i - 4]);
  EXPECT_TRUE(testing::child_processes().empty());
}

// A position comes from line and character or from the symbol's place in the file. 0:0 is sent as
// 0:0 like 1:1, so subtracting one must not wrap around. A line alone with an empty symbol is not
// enough and is refused.
TEST_F(LspFakeServer, Positions) {
  struct Case {
    LspQuery query;
    json position;  // null: refused
  };
  auto with_symbol = [](std::string symbol, std::optional<uint64_t> line = std::nullopt) {
    return LspQuery{{}, "src/main.ts", line, std::nullopt, std::move(symbol), LspOperation::references};
  };
  const Case cases[] = {
      {definition_at(1, 1), {{"character", 0}, {"line", 0}}},
      {definition_at(0, 0), {{"character", 0}, {"line", 0}}},
      {with_symbol("helper"), {{"character", 10}, {"line", 4}}},
      // Characters count in UTF-16 units, as the protocol does: é is one, the emoji two.
      {with_symbol("target"), {{"character", 6}, {"line", 5}}},
      {with_symbol("nowhere"), nullptr},
      {with_symbol("", 3), nullptr},
  };
  for (const auto& c : cases) {
    // Without this, messages[3] could belong to the query of an earlier case.
    fs::remove(log_);
    auto answer = ask("ok", c.query);
    auto messages = sent();
    if (c.position.is_null()) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), "[error] provide line+character (1-indexed) or a symbol to locate");
      EXPECT_TRUE(messages.empty()) << "a server was started for a call that could not be asked";
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_GE(messages.size(), 4u);
    // Index 3 is the query itself, after initialize, initialized and didOpen.
    EXPECT_EQ(messages[3]["params"]["position"], c.position);
  }
  fs::remove(log_);
  auto references = ask("ok", with_symbol("helper"));
  EXPECT_EQ(*references, "/ws/single.ts:1:1");
  EXPECT_EQ(sent()[3]["params"]["context"], (json{{"includeDeclaration", true}}));
}

// An outline concerns the whole file, so it is accepted with neither position nor symbol, and the
// request must carry no position.
TEST_F(LspFakeServer, Outline) {
  auto answer = ask("ok", LspQuery{{}, "src/main.ts", std::nullopt, std::nullopt, std::nullopt, LspOperation::outline});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Foo  (line 3)\n  bar  (line 4)\n  ?  (line 6)\nloose");
  EXPECT_FALSE(sent()[3]["params"].contains("position"));
}

struct ModeCase {
  const char* mode;
  bool ok;
  std::string text;  // the whole text, or its beginning when it ends with "*"
};

// Adds the parameter through WithParamInterface, because LspFakeServer already derives from Test.
class LspServerMode : public LspFakeServer, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LspServerMode, AnswerOrFailureAndNothingLeftRunning) {
  const auto& c = GetParam();
  bool silent = std::string(c.mode) == "silent";
  // The silent server uses up the whole limit, so it gets one second. The others get a minute, so
  // that a slow start of node is not mistaken for a failure.
  auto answer = ask(c.mode, definition_at(1, 1), silent ? std::chrono::seconds(1) : std::chrono::seconds(60));
  EXPECT_EQ(answer.ok(), c.ok) << (answer.ok() ? *answer : answer.error());
  std::string text = answer.ok() ? *answer : answer.error();
  if (c.text.ends_with("*")) {
    // Drops the star before comparing: "lsp json: *" accepts whatever begins with "lsp json: ".
    EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1))) << text;
  } else {
    EXPECT_EQ(text, c.text);
  }
  EXPECT_TRUE(testing::child_processes().empty()) << "the server was left running or unreaped";
}

// "silent" ends by the time limit, while "noise" ends with a different text, so unrelated messages
// are given up on without waiting for that limit. "noise-just-enough" still gets its answer. An
// empty or null result is a success with a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Modes, LspServerMode,
    ::testing::Values(ModeCase{"error", false, R"(lsp error: {"code":-32601,"message":"x"})"},
                      ModeCase{"crash", false, "lsp server closed the connection"},
                      ModeCase{"silent", false, "lsp read: timed out waiting for the server"},
                      ModeCase{"bad-length", false, "bad Content-Length"},
                      ModeCase{"no-body", false, "lsp message had no body"},
                      ModeCase{"no-length", false, "lsp message had no body"},
                      ModeCase{"bad-json", false, "lsp json: *"},
                      ModeCase{"deep-json", false, "lsp json: recursion limit exceeded*"},
                      ModeCase{"huge-length", false, "lsp read body: *"},
                      ModeCase{"empty", true, "[lsp] no results."},
                      ModeCase{"null", true, "[lsp] no results."},
                      ModeCase{"noise", false, "lsp: no response"},
                      ModeCase{"noise-just-enough", true, "/ws/src/my util.ts:10:5*"},
                      ModeCase{"server-request", true, "/ws/src/my util.ts:10:5*"}),
    [](const auto& info) {
      std::string name = info.param.mode;
      // Test names may hold only letters, digits and underscores, so "bad-length" becomes
      // "bad_length".
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

// The order of the checks shows in the texts: missing.py does not exist, yet it is refused for its
// extension. The outside files do exist and have a mapped extension, so their location alone is
// the reason.
TEST_F(LspFakeServer, RefusedBeforeAnyServerStarts) {
  fs::create_directories(home_.root() / "outside");
  testing::write_text(home_.root() / "outside/secret.ts", "export const key = 1;\n");
  // By its spelling linked/secret.ts lies in the workspace. Only resolving the symlink shows that
  // it does not.
  fs::create_symlink(home_.root() / "outside", workspace_ / "linked");
  testing::write_text(workspace_ / "src/bad.ts", std::string("const s = '\xff';\n"));
  struct Case {
    std::string path;
    std::string error;  // the beginning of the failure text
  };
  const Case cases[] = {
      {"tool.py", "[error] no language server mapped for tool.py"},
      {"missing.py", "[error] no language server mapped for missing.py"},
      {"src/nope.ts", "[error] cannot read src/nope.ts: "},
      {"src", "[error] no language server mapped for src"},
      {"../outside/secret.ts", "[error] ../outside/secret.ts is outside the workspace"},
      {"linked/secret.ts", "[error] linked/secret.ts is outside the workspace"},
      {(home_.root() / "outside/secret.ts").string(),
       "[error] " + (home_.root() / "outside/secret.ts").string() + " is outside the workspace"},
      {"src/bad.ts", "[error] cannot read src/bad.ts: the file is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto answer = ask("ok", LspQuery{{}, c.path, 1, 1, std::nullopt, LspOperation::definition});
    // The streamed *answer is evaluated only when the assertion fails, which is when a value
    // exists.
    ASSERT_FALSE(answer.ok()) << c.path << ": " << *answer;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  // One check covers the whole loop, since nothing removes the log between the cases.
  EXPECT_TRUE(sent().empty());

  // An absolute path inside the workspace is as good as a relative one.
  auto absolute = ask("ok", LspQuery{{}, (workspace_ / "src/main.ts").string(), 1, 1, std::nullopt,
                                     LspOperation::definition});
  EXPECT_TRUE(absolute.ok()) << absolute.error();
}

// PATH names a folder that is never created. The query is called directly, because ask() would put
// the fake server back on PATH. The answer counts as a success although its text begins with
// "[error]".
TEST_F(LspFakeServer, MissingServerIsASuccessText) {
  testing::ScopedEnv path("PATH", (home_.root() / "empty").string());
  auto answer = lsp_query(LspQuery{workspace_, "src/main.ts", std::nullopt, std::nullopt, std::nullopt,
                                   LspOperation::outline});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer,
            "[error] typescript-language-server not available (not found on PATH). Install it to use this tool.");
}

TEST_F(LspFakeServer, StoppingTheServerEndsWhatItStarted) {
  auto pid_file = home_.root() / "grandchild.pid";
  testing::ScopedEnv pid_variable("FAKE_GRANDCHILD_PID_FILE", pid_file.string());
  auto answer = ask("grandchild", definition_at(1, 1));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The grandchild is not a child of this process and cannot be reaped here, so the test allows it
  // some time to end.
  EXPECT_TRUE(testing::process_ends_within(std::stoi(testing::read_text(pid_file))));
  EXPECT_TRUE(testing::child_processes().empty());
}

// The token is cancelled before the call, and the silent mode makes sure that no answer can arrive
// first. The error text shows that the query had got as far as reading from the server.
TEST_F(LspFakeServer, CancelledQueryStopsTheServer) {
  auto cancel = CancellationToken::make();
  cancel->cancel();
  testing::ScopedEnv path("PATH", bin_.string() + ":/usr/bin:/bin");
  testing::ScopedEnv fake_mode("FAKE_LSP_MODE", "silent");
  auto answer = lsp_query(LspQuery{workspace_, "src/main.ts", 1, 1, std::nullopt, LspOperation::definition}, cancel);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "lsp read: cancelled");
  EXPECT_TRUE(testing::child_processes().empty());
}

}  // namespace
}  // namespace velto
