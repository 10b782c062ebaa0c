/*
 * Checks how a project's verify command is chosen, run and reported. Detection looks at marker
 * files in a temporary folder, and a detected command is then really run on a small Python
 * workspace. Separate tests feed fixed tool output to the issue filter and to an AutoVerify
 * object, which compares each set of issues with the set from its previous call, so the order of
 * those calls matters. The rest pins the exact wording shown to the user or sent to the model.
 */
#include "agent/verify_gate.hpp"

#include <gtest/gtest.h>

#include "agent/command_tools.hpp"
#include "fakes/fake_programs.hpp"
#include "support/test_env.hpp"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Each pair in files is a path below the root and its content; an empty command means that nothing
// should be detected.
struct DetectCase {
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<std::string> command;
};

TEST(VerifyGate, DetectsTheCommandFromProjectFiles) {
  // The rows fix the precedence. Cargo.toml wins over a package.json with a lint script, and
  // tsconfig.json wins over the plain build fallback. The name "linter" does not count as a lint
  // script, and src/Cargo.toml is ignored because markers count at the root alone, so go.mod
  // decides the last row.
  const DetectCase cases[] = {
      {{}, std::nullopt},
      {{{"Cargo.toml", ""}, {"package.json", R"({"scripts":{"lint":"eslint"}})"}},
       "cargo clippy --all-targets --quiet 2>&1 || cargo check --quiet"},
      {{{"package.json", R"({"scripts":{"lint":"eslint ."}})"}}, "npm run lint"},
      {{{"package.json", R"({"scripts":{"build":"vite build"}})"}, {"tsconfig.json", "{}"}}, "npx tsc --noEmit"},
      {{{"package.json", R"({"name":"linter"})"}}, "npm run build"},
      {{{"pyproject.toml", ""}}, "ruff check . 2>&1 || python3 -m compileall -q ."},
      {{{"setup.py", ""}}, "ruff check . 2>&1 || python3 -m compileall -q ."},
      {{{"go.mod", ""}, {"src/Cargo.toml", ""}}, "go vet ./..."},
  };
  for (const auto& c : cases) {
    // A fresh root for each row keeps the markers of one case from deciding the next.
    TempHome home;
    for (const auto& [name, text] : c.files) write_text(home.root() / name, text);
    EXPECT_EQ(detect_verify_command(home.root()), c.command) << (c.files.empty() ? "none" : c.files[0].first);
    // A configured command is trimmed and beats whatever the files suggest; a blank one falls back
    // to detection.
    EXPECT_EQ(resolve_verify_command("  make check \n", home.root()), "make check");
    EXPECT_EQ(resolve_verify_command(" ", home.root()), c.command);
  }
  // A package.json that cannot be read has no lint script.
  TempHome home;
  // A folder with this name exists but has no readable text, so the marker is still found while
  // the lint lookup comes up empty.
  fs::create_directories(home.root() / "package.json");
  EXPECT_EQ(detect_verify_command(home.root()), "npm run build");
}

// A stock machine: python3 and the shell's own tools, but neither `python` nor ruff.
TEST(VerifyGate, APythonWorkspaceIsCheckedWithPython3) {
  TempHome home;
  fs::path workspace = home.root() / "ws";
  write_text(workspace / "pyproject.toml", "[project]\nname = \"demo\"\n");
  write_text(workspace / "pkg" / "good.py", "def answer():\n    return 42\n");
  ASSERT_TRUE(fs::exists("/usr/bin/python3")) << "the system's python3 is needed";
  FakeBin bin(home.root() / "bin", false);
  fs::create_symlink("/usr/bin/python3", bin.folder() / "python3");
  // Without ruff the left side of `||` fails and compileall decides the result. The same command
  // serves both runs, since adding a source file does not change the markers.
  auto command = detect_verify_command(workspace);
  ASSERT_TRUE(command);
  auto clean = run_verify_command(workspace, *command);
  EXPECT_TRUE(clean.passed) << clean.output;

  // The unclosed parameter list is a syntax error, so compileall exits with a failure and prints
  // the file's name even with -q.
  write_text(workspace / "pkg" / "broken.py", "def answer(:\n");
  auto broken = run_verify_command(workspace, *command);
  EXPECT_FALSE(broken.passed);
  EXPECT_NE(broken.output.find("broken.py"), std::string::npos) << broken.output;
}

TEST(VerifyGate, BannerAndSwitch) {
  EXPECT_EQ(verify_banner(std::nullopt), "\u26a0 no verify/lint command set or detected \u2014 completion will not be gated.\n");
  EXPECT_EQ(verify_banner("make"), "\U0001F50E verify gate active: make\n");
  // Only the exact text "0" turns the gate off. A leading space, an empty value or the word
  // "false" leaves it on.
  for (auto [value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"0", false}, {" 0", true}, {"", true}, {"false", true}}) {
    ScopedEnv set("ZADORUZA_AUTOVERIFY", value);
    EXPECT_EQ(auto_verify_enabled(), on) << value.value_or("<unset>");
  }
}

TEST(VerifyGate, IssueLines) {
  // Lines count as issues when they mention an error or warning in either case, or name a source
  // file with a digit after it. "app.ts: no digits here" is dropped for lack of a digit, and
  // "a.py:1 b.rs:x" stays out too. The last line has 304 characters and its only "error" sits at
  // the end, so matching has to happen before the cut to 200.
  std::string output =
      "Compiling\n"
      "  error[E0425]: cannot find value  \n"
      "Warning: unused\n"
      "lib.py: warning something\n"
      "src/main.rs:12:5 note\n"
      "src/app.tsx:9 x\n"
      "app.ts: no digits here\n"
      "module.py:thing 4\n"
      "a.py:1 b.rs:x\n"
      "ERROR twice\nERROR twice\n"
      "fine line\n\n   \n" +
      std::string(300, 'e') + "rror\n";
  // The result is a set of trimmed lines, so the repeated "ERROR twice" appears once.
  std::set<std::string> expected = {"error[E0425]: cannot find value", "Warning: unused", "lib.py: warning something",
                                    "src/main.rs:12:5 note",           "src/app.tsx:9 x", "module.py:thing 4",
                                    "ERROR twice",                     std::string(200, 'e') + "\n[...truncated]"};
  EXPECT_EQ(verify_issues(output), expected);
}

TEST(VerifyGate, AutoVerifySummariesSayWhatChanged) {
  // One object serves the whole test, because each call's issues become the baseline for the next.
  AutoVerify check;
  EXPECT_EQ(check.summarize(true, ""), "\u2713 verify clean.");
  // A failure without recognisable issue lines still warns, but with a count of 0 and no lists.
  EXPECT_EQ(check.summarize(false, "it failed quietly"), "\u26a0 verify: 0 issue(s).");
  EXPECT_EQ(check.summarize(false, "a.rs:1 error one\nb.rs:2 error two\n"),
            "\u26a0 verify: 2 issue(s).\nNEW since your edits (2):\n  - a.rs:1 error one\n  - b.rs:2 error two");
  // The b.rs line is in both outputs, so it is neither new nor fixed; a.rs has gone and c.rs has
  // appeared.
  EXPECT_EQ(check.summarize(false, "b.rs:2 error two\nc.rs:3 error three\n"),
            "\u26a0 verify: 2 issue(s).\nFIXED since last check (1):\n  - a.rs:1 error one\nNEW since your edits "
            "(1):\n  - c.rs:3 error three");
  std::string many;
  // Counting from 100 makes 20 different lines, so none merge in the set.
  for (int i = 0; i < 20; ++i) many += "error " + std::to_string(100 + i) + "\n";
  std::string summary = check.summarize(false, many);
  EXPECT_NE(summary.find("NEW since your edits (20):\n"), std::string::npos);
  EXPECT_NE(summary.find("FIXED since last check (2):\n"), std::string::npos);
  // Each line after the first adds one newline: 2 headings, 2 fixed issues and 15 lines under NEW.
  // The list is therefore capped at 15 while its heading still counts all 20.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 2 + 2 + 15);
  EXPECT_EQ(AutoVerify::start_token("make"), "\n\U0001F501 auto-verify: make\n");
  EXPECT_EQ(AutoVerify::echo_token("\u2713 verify clean."), "\u21b3 \u2713 verify clean.\n");
  EXPECT_EQ(AutoVerify::transcript_text("s"), "AUTO-VERIFY (advisory, does not block): s");
}

TEST(VerifyGate, FinalGateTexts) {
  EXPECT_EQ(lint_status_detail("make"), "Lint (advisory): make");
  EXPECT_EQ(lint_start_token("make"), "\n\U0001F50E lint check (advisory \u2014 does not block): make\n");
  // The tool's output follows the verdict in both cases, even when the check passed.
  EXPECT_EQ(lint_verdict_token(true, "out"), "\u21b3 \u2713 clean\nout\n");
  EXPECT_EQ(lint_verdict_token(false, "out"), "\u21b3 \u26a0 issues (see below)\nout\n");
  EXPECT_EQ(lint_retry_text("out"),
            "Lint/build output below \u2014 ADVISORY ONLY, it does NOT block you. Fix anything clearly wrong if it's "
            "quick, then give a brief final summary and stop. You do NOT have to resolve every warning.\n\nout");
}

}  // namespace
}  // namespace velto::testing
