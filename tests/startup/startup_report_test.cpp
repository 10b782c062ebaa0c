/*
 * Checks the start-up report through its file and exit code: 0 when written, 1 when a failure
 * record is written instead, 2 when the path cannot be written. The fixture points home, weights
 * and port folders at temporary places, so results do not depend on the machine's own setup. Most
 * tests call write_startup_report directly; the last one runs the built executable.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "startup/startup.hpp"
#include "base/process.hpp"
#include "support/test_env.hpp"
#include "weights_bootstrap/manifest.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_text;

class StartupReport : public ::testing::Test {
 protected:
  // Must stay the first member, because the initialisers below call home.root().
  TempHome home;
  ScopedEnv weights{"QUARNEX_WEIGHTS_DIR", (home.root() / "weights").string()};
  ScopedEnv ports{"QUARNEX_RUNTIME_PORTS_DIR", (home.root() / "ports").string()};
  // Unset so that the runtime address comes from a port file or the defaults unless a test pins
  // one.
  ScopedEnv unpinned{"LOCAL_INFERENCE_URL", std::nullopt};
  // Neither parent folder exists yet, so writing the report has to create both.
  fs::path report = home.root() / "reports" / "deep" / "smoke.json";
  // Drops the manifest override, which would otherwise carry over into later tests.
  void TearDown() override { weights::set_manifest_for_testing(std::nullopt); }
};

TEST_F(StartupReport, WritesThePrettySortedReportIntoANewFolder) {
  ASSERT_EQ(write_startup_report(report.string()), 0);
  std::string text = read_text(report);
  EXPECT_NE(text.back(), '\n');
  json parsed = json::parse(text);
  // Parsing and dumping again must give the same bytes, which pins member order and indentation
  // together.
  EXPECT_EQ(text, dump_pretty(parsed));  // byte-wise sorted members, two-space indentation
  EXPECT_EQ(parsed["candidate_bases"], json({"http://127.0.0.1:11435", "http://127.0.0.1:11434"}));
  EXPECT_EQ(parsed["primary_base_url"], "http://127.0.0.1:11435");
  EXPECT_EQ(parsed["port0_active"], false);
  EXPECT_EQ(parsed["ok"], true);
  EXPECT_EQ(parsed["product"], "Quarnex");
  EXPECT_EQ(parsed["schema"], "quarnex.desktop.startup_smoke.v1");
  EXPECT_EQ(parsed["version"], "0.1.0");
  EXPECT_EQ(parsed["hardware_tier"].size(), 12u);
  // The parsed object iterates in key order, so the first key is the alphabetically smallest.
  EXPECT_EQ(parsed["hardware_tier"].begin().key(), "available_ram_gib");
  EXPECT_NE(text.find("\"ram_gib\": "), std::string::npos);
  // Producing a report must not create the application's data folder.
  EXPECT_FALSE(fs::exists(home.data_folder()));
}

TEST_F(StartupReport, Port0IsActiveOnlyForALoopbackRuntimeOffTheDefaultPorts) {
  struct Case {
    std::optional<std::string> pinned;
    std::string port_file;
    bool active;
  } cases[] = {
      {"http://127.0.0.1:5123/", "", true},
      {"http://127.0.0.1:11434", "", false},
      {"http://localhost:5123", "", false},
      {std::nullopt, R"({"host":"::1","port":7000})", true},
      {std::nullopt, R"({"host":"localhost","port":7000})", false},
  };
  for (const auto& c : cases) {
    ScopedEnv pinned("LOCAL_INFERENCE_URL", c.pinned);
    // Removes the previous case's port file, which could otherwise decide this one.
    fs::remove_all(home.root() / "ports");
    if (!c.port_file.empty()) write_text(home.root() / "ports" / "conduit.json", c.port_file);
    ASSERT_EQ(write_startup_report(report.string()), 0);
    json parsed = json::parse(read_text(report));
    EXPECT_EQ(parsed["port0_active"], c.active) << parsed["candidate_bases"];
    EXPECT_EQ(parsed["primary_base_url"], parsed["candidate_bases"][0]);
    if (c.pinned) {
      std::string alone = c.pinned->back() == '/' ? c.pinned->substr(0, c.pinned->size() - 1) : *c.pinned;
      EXPECT_EQ(parsed["candidate_bases"], json({alone}));
    }
  }
}

TEST_F(StartupReport, ATierFailureWritesTheCompactFailureRecord) {
  weights::set_manifest_for_testing("{oops");
  ASSERT_EQ(write_startup_report(report.string()), 1);
  std::string text = read_text(report);
  // rfind with position 0 tests for a prefix. The parser's own message follows it and is
  // deliberately not compared.
  EXPECT_EQ(text.rfind(R"({"error":"invalid base_weights_manifest: )", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with(R"(","ok":false})"));
}

TEST_F(StartupReport, AnUnwritablePathExitsWithTwo) {
  fs::create_directories(report);  // a folder stands where the file should go
  EXPECT_EQ(write_startup_report(report.string()), 2);
  write_text(home.root() / "file", "x");
  // Here the parent is a regular file, so the report's folder cannot be created.
  EXPECT_EQ(write_startup_report((home.root() / "file" / "smoke.json").string()), 2);
}

// The executable itself: no window, nothing on the standard streams, the exit code.
TEST_F(StartupReport, TheExecutableWritesTheReportAndExits) {
  // The executable is looked for one level above the folder that holds this test binary.
  fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "velto-ide";
  if (!fs::exists(exe)) GTEST_SKIP() << "velto-ide is not built";
  ScopedEnv no_display("DISPLAY", std::nullopt);
  for (std::vector<std::string> args : {std::vector<std::string>{"--smoke-out", report.string()},
                                        std::vector<std::string>{"--smoke-out=" + report.string()}}) {
    // Without this the second spelling of the flag could pass on the report left by the first.
    fs::remove(report);
    process::SpawnOptions options;
    options.argv = {exe.string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto ran = process::run(options, std::chrono::seconds(60));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->status.code, 0);
    EXPECT_EQ(ran->out, "");
    EXPECT_EQ(ran->err, "");
    EXPECT_TRUE(json::parse(read_text(report))["ok"].get<bool>());
  }
  fs::create_directories(home.root() / "blocked.json");
  process::SpawnOptions blocked;
  blocked.argv = {exe.string(), "--smoke-out", (home.root() / "blocked.json").string()};
  auto ran = process::run(blocked, std::chrono::seconds(60));
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status.code, 2);
  // Even a failed report run must not leave a settings file behind.
  EXPECT_FALSE(fs::exists(home.data_folder() / "settings.json"));
}

}  // namespace
}  // namespace velto
