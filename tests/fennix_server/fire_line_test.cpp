#include "fennix_server/fire_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.hpp"

namespace velto::fennix {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;

TEST(PolicyFile, ReadsTheFirstMatchingLineTrimmedAndLowerCased) {
  std::string text =
      "# FIRE_LINE_MODE=readonly\n"
      "no equals sign here\n"
      "  KILL_SWITCH = Yes  \r\n"
      "FIRE_LINE_MODE=guarded=x\n"
      "FIRE_LINE_MODE=readonly\n"
      "fire_line_mode=full\n";
  EXPECT_EQ(policy_file_value(text, "KILL_SWITCH"), "yes");
  EXPECT_EQ(policy_file_value(text, "FIRE_LINE_MODE"), "guarded=x");
  EXPECT_EQ(policy_file_value(text, "fire_line_mode"), "full");  // keys are case-sensitive
  EXPECT_EQ(policy_file_value(text, "OTHER"), std::nullopt);
  EXPECT_EQ(policy_file_value("MODE=Read-Only", "MODE"), "read-only");
}

struct PolicyCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no policy file
  std::optional<std::string> env_mode;
  std::optional<std::string> env_kill;
  std::string mode;
  bool kill;
};

class Policy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(Policy, DecidesModeAndKillSwitch) {
  TempHome home;
  const auto& c = GetParam();
  if (c.file) testing::write_text(home.root() / ".config" / "registry-roots.env", *c.file);
  ScopedEnv mode("FIRE_LINE_MODE", c.env_mode);
  ScopedEnv kill("KILL_SWITCH", c.env_kill);
  EXPECT_EQ(fire_line_mode(), c.mode);
  EXPECT_EQ(kill_switch_on(), c.kill);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Policy,
    ::testing::Values(
        // Nothing configured: guarded, so run and write_file ask the user.
        PolicyCase{"nothing_configured", std::nullopt, std::nullopt, std::nullopt, "guarded", false},
        PolicyCase{"blank_environment", std::nullopt, " ", " ", "guarded", false},
        PolicyCase{"environment_full", std::nullopt, " FULL ", std::nullopt, "full", false},
        PolicyCase{"environment_readonly", std::nullopt, "readonly", "on", "readonly", true},
        PolicyCase{"file_beats_environment", "FIRE_LINE_MODE=readonly\n", "guarded", std::nullopt, "readonly", false},
        // A readable file without a mode line leaves the environment out of the mode.
        PolicyCase{"file_without_mode_line", "KILL_SWITCH=off\n", "readonly", "1", "guarded", false},
        PolicyCase{"file_without_kill_line", "FIRE_LINE_MODE=full\n", std::nullopt, "1", "full", true},
        PolicyCase{"file_kill_switch_off_wins", "KILL_SWITCH=off\n", std::nullopt, "yes", "guarded", false},
        PolicyCase{"spaces_and_case", "KILL_SWITCH = Yes\nFIRE_LINE_MODE = Guarded\n", std::nullopt, std::nullopt, "guarded", true},
        // Only an explicit "full" lets commands and writes go without asking.
        PolicyCase{"value_with_equals", "FIRE_LINE_MODE=guarded=x\n", std::nullopt, std::nullopt, "guarded", false},
        PolicyCase{"unknown_mode_name", "FIRE_LINE_MODE=Read-Only\n", std::nullopt, std::nullopt, "guarded", false},
        PolicyCase{"file_full_lookalike", "FIRE_LINE_MODE=fully\n", "full", std::nullopt, "guarded", false},
        PolicyCase{"empty_mode_line", "FIRE_LINE_MODE=\n", "full", std::nullopt, "guarded", false},
        PolicyCase{"file_without_mode_ignores_environment_full", "# policy\n", "full", std::nullopt, "guarded", false},
        PolicyCase{"environment_unknown_mode", std::nullopt, "on", std::nullopt, "guarded", false},
        PolicyCase{"kill_values", "KILL_SWITCH=TRUE\n", std::nullopt, std::nullopt, "guarded", true},
        PolicyCase{"kill_other_value", "KILL_SWITCH=enabled\n", std::nullopt, "1", "guarded", false},
        PolicyCase{"unreadable_file_uses_environment", std::string("FIRE_LINE_MODE=readonly\n\xff"), "full", "true", "full", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
  const char* command;
  bool destructive;
};

class DestructiveCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DestructiveCommands, MatchThePattern) {
  EXPECT_EQ(is_destructive_command(GetParam().command), GetParam().destructive) << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(Cases, DestructiveCommands,
                         ::testing::Values(CommandCase{"git format-patch HEAD~1", false}, CommandCase{"rm -v -r x", false},
                                           CommandCase{"rm x -r", false}, CommandCase{"ls -la", false},
                                           CommandCase{"echo formation", false}, CommandCase{"farm -rf", false},
                                           CommandCase{"rm -r -v x", true}, CommandCase{"echo informat x", true},
                                           CommandCase{"RM -RF build", true}, CommandCase{"Remove-Item -Recurse x", true},
                                           CommandCase{"del /Q *.tmp", true}, CommandCase{"shutdown /a", true},
                                           CommandCase{"add if=1", true}, CommandCase{"rm --force x", true},
                                           CommandCase{"cd a && rm -fr b", true}, CommandCase{"mkfs.ext4 /dev/x", true},
                                           CommandCase{"rmdir /S x", true}, CommandCase{"reg  delete HKCU", true},
                                           // Unicode word characters: "é" is a word character, so no boundary.
                                           CommandCase{"érm -rf x", false}, CommandCase{"RM\u00a0-rf x", true}));

// A tool root under a temporary home, with FENNIX_EXEC_ROOT pointing at it.
class Confinement : public ::testing::Test {
 protected:
  Confinement() : root_(fs::canonical(home_.root()) / "root"), env_("FENNIX_EXEC_ROOT", root_.string()) {
    fs::create_directories(root_ / "a");
    fs::create_directories(home_.root() / "outside");
    testing::write_text(root_ / "b.txt", "b");
    testing::write_text(home_.root() / "outside" / "secret.txt", "s");
  }

  std::string escape_text(const std::string& path) const { return "path escapes ROOT (" + root_.string() + "): " + path; }

  TempHome home_;
  fs::path root_;
  ScopedEnv env_;
};

TEST_F(Confinement, AcceptsPathsThatStayInsideTheRoot) {
  fs::create_symlink(root_ / "a", root_ / "link-inside");
  struct Case {
    std::string path;
    fs::path expected;
  } cases[] = {
      {"b.txt", root_ / "b.txt"},
      {"a/../b.txt", root_ / "b.txt"},
      {"./a/./new/deeper/f.txt", root_ / "a" / "new" / "deeper" / "f.txt"},
      {"new/../../root/b.txt", root_ / "b.txt"},
      {"a/missing/../../b.txt", root_ / "b.txt"},
      {(root_ / "a" / "new.txt").string(), root_ / "a" / "new.txt"},
      {"link-inside/x.txt", root_ / "a" / "x.txt"},
      {"", root_},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_under_root(c.path);
    ASSERT_TRUE(resolved.ok()) << c.path << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.expected) << c.path;
  }
}

TEST_F(Confinement, RefusesPathsThatLeaveTheRoot) {
  fs::create_symlink(home_.root() / "outside", root_ / "link-out");
  fs::create_symlink(home_.root() / "outside" / "not-yet.txt", root_ / "dangling");
  fs::create_directories(home_.root() / "rootx");
  std::string cases[] = {
      "../b.txt",
      "../outside/secret.txt",
      "link-out/secret.txt",
      "link-out/new-file.txt",
      "dangling",
      "missing/../../outside/x",
      "missing/../link-out/secret.txt",  // a link reached after a missing folder and ".."
      "missing/../link-out/new-file.txt",
      "a/missing/../../link-out/deeper/new.txt",
      (root_ / ".." / ".ssh" / "authorized_keys").string(),
      (home_.root() / "rootx" / "f").string(),  // a sibling sharing the root's name as a prefix
      "/etc/passwd",
      std::string("a\0/../../x", 10),
  };
  for (const auto& path : cases) {
    auto resolved = resolve_under_root(path);
    ASSERT_FALSE(resolved.ok()) << path << " resolved to " << *resolved;
    EXPECT_EQ(resolved.error(), escape_text(path));
  }
}

TEST_F(Confinement, TheRootItselfMayBeALink) {
  fs::create_symlink(root_, home_.root() / "root-link");
  ScopedEnv link("FENNIX_EXEC_ROOT", (home_.root() / "root-link").string());
  EXPECT_EQ(resolve_under_root("a/f.txt").value(), root_ / "a" / "f.txt");
  EXPECT_EQ(resolve_under_root((home_.root() / "root-link" / "b.txt").string()).value(), root_ / "b.txt");
  EXPECT_FALSE(resolve_under_root("../outside/secret.txt").ok());
}

TEST(ToolRoot, AnEmptyOrBlankVariableMeansTheDesktop) {
  TempHome home;
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  ")}) {
    ScopedEnv root("FENNIX_EXEC_ROOT", value);
    EXPECT_EQ(tool_server_root(), home.root() / "Desktop");
    // The empty root no longer lets every path through.
    EXPECT_FALSE(resolve_under_root("/etc/passwd").ok());
  }
  ScopedEnv root("FENNIX_EXEC_ROOT", " /srv/x ");
  EXPECT_EQ(tool_server_root(), fs::path(" /srv/x "));  // taken as given
}

}  // namespace
}  // namespace velto::fennix
