/*
 * Drives the load and save commands of the artifact mirror store through an App whose data folder
 * sits in a temporary home. Some tests write the store file directly, to try contents of odd
 * shape, and others save first and judge the result by what load returns. Each test makes its
 * TempHome before the App and takes the file path from it.
 */
#include "runtime_bridge/artifact_mirrors.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::call;
using testing::TempHome;
using testing::write_text;

TEST(ArtifactMirrors, LoadTakesRecordsFromWhateverWasStored) {
  TempHome home;
  App app;
  auto file = home.data_folder() / "work_package_artifact_mirrors.json";
  struct Case {
    const char* stored;  // null: no file
    json records;
  };
  // A bare array is taken as the records themselves and an object without "records" gives an empty
  // list, while a "records" value that is not an array comes back as it is.
  const Case cases[] = {{nullptr, json::array()},
                        {R"([{"a":1}])", json::array({{{"a", 1}}})},
                        {R"({"schema":"x"})", json::array()},
                        {R"({"records":"text"})", "text"},
                        {R"({"records":[1,2],"updatedAt":"old"})", json::array({1, 2})}};
  for (const auto& c : cases) {
    // Cleared each round so that a null case means no file, wherever it stands in the table.
    std::filesystem::remove(file);
    if (c.stored) write_text(file, c.stored);
    auto reply = call(app, "work_package_artifact_mirrors_load");
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(json(reply.value["records"]), c.records);
    EXPECT_EQ(reply.value["schema"], "zadoruza.work_package_artifact_mirror_store.v1");
    EXPECT_EQ(reply.value["path"], file.string());
    EXPECT_NE(reply.value["updatedAt"], "old");
  }
  write_text(file, "{not json");
  EXPECT_FALSE(call(app, "work_package_artifact_mirrors_load").ok);
}

TEST(ArtifactMirrors, SaveKeepsTheFirstThousandRecords) {
  TempHome home;
  App app;
  json records = json::array();
  // Five over the limit and numbered from 0, so index 999 holds 999 if the tail is what gets
  // dropped.
  for (int i = 0; i < 1005; ++i) records.push_back({{"i", i}});
  ASSERT_TRUE(call(app, "work_package_artifact_mirrors_save", {{"records", records}}).ok);
  auto reply = call(app, "work_package_artifact_mirrors_load");
  ASSERT_TRUE(reply.ok);
  ASSERT_EQ(reply.value["records"].size(), 1000u);
  EXPECT_EQ(reply.value["records"][999]["i"], 999);
}

TEST(ArtifactMirrors, StoreIsSortedAndABrokenOneIsLeftAlone) {
  TempHome home;
  App app;
  auto file = home.data_folder() / "work_package_artifact_mirrors.json";
  ASSERT_TRUE(call(app, "work_package_artifact_mirrors_save", {{"records", json::parse(R"([{"b":1,"a":2}])")}}).ok);
  auto loaded = call(app, "work_package_artifact_mirrors_load");
  EXPECT_EQ(loaded.value["records"][0].dump(), R"({"a":2,"b":1})");
  std::vector<std::string> keys;
  for (const auto& item : loaded.value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "records", "schema", "updatedAt"}));
  ASSERT_TRUE(call(app, "work_package_artifact_mirrors_save", {{"records", json::array()}}).ok);
  EXPECT_EQ(call(app, "work_package_artifact_mirrors_load").value["records"], ordered_json::array());
  // Load must not replace an unparsable file with an empty store, or the old content would be
  // lost.
  write_text(file, "{broken");
  EXPECT_FALSE(call(app, "work_package_artifact_mirrors_load").ok);
  EXPECT_EQ(testing::read_text(file), "{broken");
}

}  // namespace
}  // namespace velto
