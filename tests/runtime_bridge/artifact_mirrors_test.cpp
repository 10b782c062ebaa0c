#include "runtime_bridge/artifact_mirrors.hpp"

#include <gtest/gtest.h>

#include "base/records.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

class ArtifactMirrorsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  std::filesystem::path store() const { return home.data_folder() / "work_package_artifact_mirrors.json"; }
};

TEST_F(ArtifactMirrorsTest, SaveKeepsTheFirstThousandAndLoadReadsThemBack) {
  auto empty = testing::call(app, "work_package_artifact_mirrors_load");
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value["records"], ordered_json::array());
  EXPECT_EQ(empty.value["path"], store().string());
  EXPECT_FALSE(std::filesystem::exists(store()));

  json records = json::array();
  for (int i = 0; i < 1200; ++i) records.push_back(json{{"i", i}, {"b", 1}, {"a", 2}});
  auto saved = testing::call(app, "work_package_artifact_mirrors_save", json{{"records", records}});
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_EQ(saved.value, nullptr);
  auto file = read_json_file(store());
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["records"].size(), 1000u);
  EXPECT_EQ((*file)["schema"], "zadoruza.work_package_artifact_mirror_store.v1");
  auto loaded = testing::call(app, "work_package_artifact_mirrors_load");
  ASSERT_EQ(loaded.value["records"].size(), 1000u);
  EXPECT_EQ(loaded.value["records"][999]["i"], 999);
  EXPECT_EQ(loaded.value["records"][0].dump(), R"({"a":2,"b":1,"i":0})");
  std::vector<std::string> keys;
  for (const auto& item : loaded.value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "records", "schema", "updatedAt"}));

  ASSERT_TRUE(testing::call(app, "work_package_artifact_mirrors_save", json{{"records", json::array()}}).ok);
  EXPECT_EQ(testing::call(app, "work_package_artifact_mirrors_load").value["records"], ordered_json::array());
}

TEST_F(ArtifactMirrorsTest, LoadTakesWhatTheStoreHolds) {
  struct Case {
    std::string stored;
    std::string records;
  } cases[] = {{"[1,2]", "[1,2]"}, {R"({"other":1})", "[]"}, {R"({"records":"text"})", R"("text")"}, {"7", "[]"}};
  for (const auto& c : cases) {
    testing::write_text(store(), c.stored);
    auto loaded = testing::call(app, "work_package_artifact_mirrors_load");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value["records"].dump(), c.records);
  }
  testing::write_text(store(), "{broken");
  auto broken = testing::call(app, "work_package_artifact_mirrors_load");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(testing::read_text(store()), "{broken");
}

}  // namespace
}  // namespace velto
