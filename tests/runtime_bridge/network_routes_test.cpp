/*
 * Drives the lock_network_routes and verify_network_routes commands and checks the npx command
 * line they build, the JSON they hand back and their errors when a program is missing. Most tests
 * replace npx and tsx with shell scripts in a folder that is the whole PATH, with the working
 * folder inside a temporary home. The fake npx leaves its arguments in a file, so a test can tell
 * what was run and whether anything ran. The last test links the machine's real npx, node and sh
 * instead and points npm at a loopback listener.
 */
#include "runtime_bridge/network_routes.hpp"

#include <gtest/gtest.h>

#include "base/env.hpp"
#include "base/process.hpp"
#include "fakes/fake_programs.hpp"
#include "fakes/tcp_listener.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The machine's own PATH, taken before any test puts its fakes first.
const std::string kSystemPath = env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");

// The fixture has already replaced PATH by the time a test calls this, so the saved value is put
// back for the length of the lookup.
std::optional<fs::path> system_program(const std::string& name) {
  testing::ScopedEnv path("PATH", kSystemPath);
  return process::find_program(name);
}

class NetworkRoutesTest : public ::testing::Test {
 protected:
  // Must stay the first member: bin, cwd and argv_file are built from home.root(), and members are
  // initialised in declaration order.
  testing::TempHome home;
  App app;
  // Only the fakes are on PATH: no npx or tsx of the machine takes part.
  testing::FakeBin bin{home.root() / "bin", false};
  testing::ScopedCwd cwd{home.root() / "project"};
  fs::path argv_file = home.root() / "npx-args";

  // A script that does nothing is enough, since the fake npx does not start it; tsx just has to be
  // found.
  void SetUp() override { bin.add("tsx", "#!/bin/sh\nexit 0\n"); }

  // A fake npx that records its arguments and prints `output` with the exit code.
  void npx(const std::string& output, int code) {
    // The output travels through a file, so quotes, line breaks and raw bytes reach stdout without
    // any shell quoting.
    testing::write_text(home.root() / "npx-out", output);
    // /bin/cat is spelled out because PATH holds no cat. echo "$*" joins the arguments with spaces
    // and adds the newline that the expected strings end with.
    bin.add("npx", "#!/bin/sh\necho \"$*\" > '" + argv_file.string() + "'\n/bin/cat '" +
                       (home.root() / "npx-out").string() + "'\nexit " + std::to_string(code) + "\n");
  }
};

TEST_F(NetworkRoutesTest, OneJsonValueIsTheResultWhateverTheExitCode) {
  // Exit code 3 still gives an ok reply because the output is one JSON value. The blank space
  // around it is dropped and z stays ahead of a.
  npx("\n\n  {\"z\":1,\"a\":[true]}  \n", 3);
  auto lock = testing::call(app, "lock_network_routes");
  ASSERT_TRUE(lock.ok) << lock.error();
  EXPECT_EQ(lock.value.dump(), R"({"z":1,"a":[true]})");
  // npx may neither install a runner nor ask a registry for one.
  EXPECT_EQ(testing::read_text(argv_file),
            "--offline --no-update-notifier --no-install tsx src/conductor/NetworkRouteLockCommand.ts --lock\n");
  auto verify = testing::call(app, "verify_network_routes");
  EXPECT_EQ(verify.value.dump(), R"({"z":1,"a":[true]})");
  // Each run overwrites the file, so this is the verify call's command line and not the earlier
  // lock one.
  EXPECT_EQ(testing::read_text(argv_file),
            "--offline --no-update-notifier --no-install tsx src/conductor/NetworkRouteLockCommand.ts --verify\n");
}

TEST_F(NetworkRoutesTest, OtherOutputGivesTheFallbackObject) {
  // Two values, plain text, nothing at all and a bad byte each fail to parse as one JSON value.
  // lock then adds ok from the exit code (0 gives true, 1 gives false), while verify returns raw
  // alone. The byte ff becomes U+FFFD, the three bytes ef bf bd.
  struct Case {
    std::string output;
    int code;
    std::string lock;
    std::string verify;
  } cases[] = {
      {"{\"a\":1}\n{\"b\":2}\n", 0, R"({"ok":true,"raw":"{\"a\":1}\n{\"b\":2}\n"})", R"({"raw":"{\"a\":1}\n{\"b\":2}\n"})"},
      {"routes locked\n", 1, R"({"ok":false,"raw":"routes locked\n"})", R"({"raw":"routes locked\n"})"},
      {"", 0, R"({"ok":true,"raw":""})", R"({"raw":""})"},
      {"bad \xff byte", 0, "{\"ok\":true,\"raw\":\"bad \xef\xbf\xbd byte\"}", "{\"raw\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const auto& c : cases) {
    npx(c.output, c.code);
    EXPECT_EQ(testing::call(app, "lock_network_routes").value.dump(), c.lock);
    EXPECT_EQ(testing::call(app, "verify_network_routes").value.dump(), c.verify);
  }
}

TEST_F(NetworkRoutesTest, AMissingProgramIsReportedWithoutStartingNpx) {
  struct Case {
    bool npx_present;
    bool tsx_present;
    std::string error;
  } cases[] = {{false, true, "program not found: npx"}, {true, false, "program not found: tsx"}};
  for (const auto& c : cases) {
    // Each case starts without either program; removing a file that is already gone is not an
    // error for fs::remove.
    fs::remove(bin.folder() / "npx");
    fs::remove(bin.folder() / "tsx");
    if (c.npx_present) npx("{}", 0);
    if (c.tsx_present) bin.add("tsx", "#!/bin/sh\n");
    for (const char* command : {"lock_network_routes", "verify_network_routes"}) {
      auto reply = testing::call(app, command);
      EXPECT_FALSE(reply.ok) << command;
      EXPECT_EQ(reply.error(), c.error) << command;
    }
    // The fake npx would have created this file, so its absence proves that nothing ran, even in
    // the case where npx was present.
    EXPECT_FALSE(fs::exists(argv_file)) << c.error;
  }
}

TEST_F(NetworkRoutesTest, ARunnerInNodeModulesOfTheWorkingFolderOrAParentCounts) {
  // With tsx gone from PATH, node_modules is the one place left to find it.
  fs::remove(bin.folder() / "tsx");
  npx("{\"ran\":true}", 0);
  fs::path project = home.root() / "project";
  testing::write_text(project / "node_modules" / ".bin" / "tsx", "");
  // From project/src/deep the lookup has to climb two folders to reach project/node_modules.
  for (fs::path folder : {project, project / "src" / "deep"}) {
    testing::ScopedCwd inside(folder);
    EXPECT_EQ(testing::call(app, "verify_network_routes").value, ordered_json::parse(R"({"ran":true})")) << folder;
  }
}

// With the real npx: a registry that is only a listener on a loopback port sees no
// connection, whether the runner is installed or missing.
TEST_F(NetworkRoutesTest, RealNpxNeverAsksTheRegistry) {
  fs::path tools = home.root() / "tools";
  fs::create_directories(tools);
  for (const char* name : {"npx", "node", "sh"}) {
    auto found = system_program(name);
    if (!found) GTEST_SKIP() << name << " is not installed";
    // The link chain is resolved first, so the new link points straight at the real file.
    fs::create_symlink(fs::canonical(*found), tools / name);
  }
  // Hides the fixture's fake folder too, including its tsx; otherwise the missing-runner check at
  // the end would find one.
  testing::ScopedEnv path("PATH", tools.string());
  testing::TcpListener registry;
  ASSERT_TRUE(registry.ok());
  testing::ScopedEnv registry_url("npm_config_registry", "http://127.0.0.1:" + std::to_string(registry.port()) + "/");
  // Were the registry asked, the call would fail quickly instead of waiting on it.
  testing::ScopedEnv no_retries("npm_config_fetch_retries", "0");
  testing::ScopedEnv short_fetch("npm_config_fetch_timeout", "3000");

  fs::path project = home.root() / "project";
  testing::write_text(project / "package.json", "{}");
  testing::write_text(project / "node_modules" / ".bin" / "tsx", "#!/bin/sh\necho \"{\\\"args\\\":\\\"$*\\\"}\"\n");
  // The real npx executes this script, so it needs the execute bit.
  fs::permissions(project / "node_modules" / ".bin" / "tsx", fs::perms::owner_all);
  auto ran = testing::call(app, "lock_network_routes");
  ASSERT_TRUE(ran.ok) << ran.error();
  EXPECT_EQ(ran.value, ordered_json::parse(R"({"args":"src/conductor/NetworkRouteLockCommand.ts --lock"})"));
  EXPECT_FALSE(registry.was_connected());

  // Now neither PATH nor node_modules offers a runner.
  fs::remove_all(project / "node_modules");
  auto missing = testing::call(app, "verify_network_routes");
  EXPECT_EQ(missing.error(), "program not found: tsx");
  EXPECT_FALSE(registry.was_connected());
}

}  // namespace
}  // namespace velto
