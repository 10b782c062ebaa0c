/*
 * Checks workspace_skill_detect, which looks through a folder and reports a signal for each marker
 * or SKILL.md file it recognises. The tests build a tree, run detect() and compare the signals,
 * the count of scanned files and the capped flag. The count matters as much as the signals,
 * because it shows which folders were entered.
 */
#include "runtime_bridge/skill_detect.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

class SkillDetectTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.root() / "ws";
  void SetUp() override { fs::create_directories(root); }
  void file(const std::string& relative) { testing::write_text(root / relative, ""); }

  json detect() {
    auto report = workspace_skill_detect(root.string());
    EXPECT_TRUE(report) << (report ? "" : report.error());
    return report ? *report : json();
  }
  // Keeps the report's order, since that order is itself under test.
  static std::vector<std::string> ids(const json& report) {
    std::vector<std::string> out;
    for (const auto& s : report["signals"]) out.push_back(s["id"]);
    return out;
  }
};

TEST_F(SkillDetectTest, EmptyFolder) {
  // The whole object is compared, so an extra or missing key fails even when no signal is found.
  EXPECT_EQ(detect(), (json{{"capped", false},
                            {"ok", true},
                            {"root", root.string()},
                            {"scanned_files", 0},
                            {"schema", "zadoruza.workspace_skill_detect.v1"},
                            {"signals", json::array()}}));
}

TEST_F(SkillDetectTest, MarkersComeFirstInTableOrder) {
  // Created first but expected last, so the order cannot come from the order of creation.
  file("BLACKBOARD.md");
  file("package.json");
  fs::create_directories(root / "src" / "shell" / "CMakeLists.txt");  // a folder of that name counts too
  json report = detect();
  EXPECT_EQ(ids(report),
            (std::vector<std::string>{"webkitgtk-desktop-shell", "node-typescript", "multi-agent-governance"}));
  const json& governance = report["signals"][2];
  // Evidence names just the marker that was found, while the reason further down is a fixed text
  // that mentions both files.
  EXPECT_EQ(governance["evidence"], json({"BLACKBOARD.md"}));
  EXPECT_EQ(governance["confidence"], 0.9);
  EXPECT_EQ(governance["permissions"], json({"read-context"}));
  EXPECT_EQ(governance["activation_packet"],
            (json{{"ragNodeId", "rag:skill:governance"},
                  {"reason", "Workspace contains AGENTS.md or BLACKBOARD.md."},
                  {"schema", "zadoruza.skill_activation_packet.v1"},
                  {"skill", "holmvane-hard-check"}}));
  EXPECT_EQ(report["signals"][0]["confidence"], 0.94);
  EXPECT_EQ(report["signals"][0]["recommended_skill"], "browser:control-in-app-browser");
  EXPECT_EQ(report["signals"][1]["rag_node_id"], "rag:skill:typescript");
}

TEST_F(SkillDetectTest, SkillFilesAreFoundOutsideSkippedFolders) {
  file("SKILL.md");
  // The name is matched with its case, so this file gives no signal but still adds to
  // scanned_files.
  file("skill.md");
  file("node_modules/x/SKILL.md");
  file(".git/SKILL.md");
  // dist is not a skipped folder here, although path_search leaves that name out.
  file("dist/tool/SKILL.md");
  json report = detect();
  ASSERT_EQ(report["signals"].size(), 2u);
  // A set, because the order in which the walk meets the two files is not part of the check.
  std::set<std::string> evidence;
  for (const auto& s : report["signals"]) {
    EXPECT_EQ(s["label"], "Repo-local skill");
    evidence.insert(s["evidence"][0].get<std::string>());
    if (s["evidence"][0] == "SKILL.md") {
      // Pins the number itself; the comparison below would still pass if text_hash changed, since
      // both sides would change together.
      EXPECT_EQ(s["id"], "skill-md-16660566500857850430");  // the text hash of "SKILL.md"
    }
    EXPECT_EQ(s["id"], "skill-md-" + std::to_string(text_hash(s["evidence"][0].get<std::string>())));
  }
  EXPECT_EQ(evidence, (std::set<std::string>{"SKILL.md", "dist/tool/SKILL.md"}));
  // SKILL.md, skill.md and dist/tool/SKILL.md; the files in node_modules and .git are not counted.
  EXPECT_EQ(report["scanned_files"], 3);
}

TEST_F(SkillDetectTest, CapIsCheckedBetweenFolders) {
  for (int i = 0; i < 1000; ++i) file("a/f" + std::to_string(i));
  EXPECT_EQ(detect()["capped"], false);
  // The folder now holds 1500 files, and all of them are counted although the report is capped: a
  // folder once begun is read to its end. The test leaves the exact limit open, somewhere from
  // 1000 to 1500.
  for (int i = 0; i < 500; ++i) file("a/g" + std::to_string(i));
  json report = detect();
  EXPECT_EQ(report["scanned_files"], 1500);
  EXPECT_EQ(report["capped"], true);
}

TEST_F(SkillDetectTest, LinksAreNotFollowed) {
  file("real/SKILL.md");
  // If the link were followed, the same file would turn up again as real/loop/real/SKILL.md and
  // give a second signal.
  fs::create_directory_symlink(root, root / "real" / "loop");
  json report = detect();
  EXPECT_EQ(report["signals"].size(), 1u);
  EXPECT_EQ(report["scanned_files"], 2);  // the file and the link
}

TEST_F(SkillDetectTest, RootMustBeAFolder) {
  // Goes through the command and not detect(), to show that the error text reaches the caller
  // unchanged.
  file("plain");
  App app;
  for (std::string bad : {(root / "plain").string(), (root / "missing").string()}) {
    auto reply = testing::call(app, "workspace_skill_detect", json{{"root", bad}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "workspace root is not a directory: " + bad);
  }
}

}  // namespace
}  // namespace velto
