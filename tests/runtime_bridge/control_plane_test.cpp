/*
 * Checks the status report built from two line-based JSON files, model cards and run records, in a
 * system folder under a temporary home. The tests write those files or leave them out, then get
 * the report through the app command or by passing the folder to the status function. Cards and
 * runs meet in the routing hints, where a run counts towards the card whose name equals its model
 * id.
 */
#include "runtime_bridge/control_plane.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

class ControlPlaneTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Built from home, so it must stay declared after it; members are initialised in declaration
  // order. The app command has to arrive at this same folder by itself.
  fs::path system = home.root() / "Desktop" / "holmvane" / "system";
  void cards(const std::string& text) { testing::write_text(system / "model_cards.ndjson", text); }
  void runs(const std::string& text) { testing::write_text(system / "run_records.ndjson", text); }
};

TEST_F(ControlPlaneTest, MissingFilesGiveEmptyListsAndWarnings) {
  App app;
  auto reply = testing::call(app, "holmvane_control_plane_status");
  ASSERT_TRUE(reply.ok);
  const auto& status = reply.value;
  EXPECT_EQ(status["systemDir"], system.string());
  EXPECT_EQ(status["modelCards"], ordered_json::array());
  EXPECT_EQ(status["recentRunRecords"], ordered_json::array());
  EXPECT_EQ(status["routingHints"], ordered_json::array());
  EXPECT_EQ(status["runRecordSummary"],
            ordered_json({{"status", ordered_json::object()}, {"unverified", 0}, {"verified", 0}}));
  EXPECT_EQ(status["warnings"],
            ordered_json({"model cards file missing: " + (system / "model_cards.ndjson").string(),
                          "RunRecords file missing: " + (system / "run_records.ndjson").string()}));
  // Size and time are null, not zero, when the file is missing, while the line counts are 0.
  EXPECT_EQ(status["modelCardsFile"], ordered_json({{"bytes", nullptr},
                                                    {"exists", false},
                                                    {"modifiedUnixMs", nullptr},
                                                    {"parsedLines", 0},
                                                    {"path", (system / "model_cards.ndjson").string()},
                                                    {"totalLines", 0}}));
  EXPECT_EQ(status["schema"], "zadoruza.holmvane_control_plane_status.v1");
  EXPECT_EQ(status["readOnly"], true);
}

TEST_F(ControlPlaneTest, CardsAreNormalisedAndHintedFromMatchingRuns) {
  cards(R"({"name":"alpha","model_id":"ignored","capability":{"a":1,"b":"x","c":2},"reliability":{"r":0.5},"rank":2,"sample_n":9})"
        "\n"
        R"({"model_id":"beta","capability":{"x":"y"},"provenance":{"by":"me"},"obj_id":"c2"})"
        "\n"
        "not json\n\n"
        R"({"name":5})"
        "\n");
  runs(R"({"model_id":"alpha","modelId":"other","status":"pass","verified":true,"evidence_ref":")" +
       std::string(1500, 'e') + "\"}\n" +
       R"({"modelId":"alpha","status":"PASS"})" "\n" +
       R"({"model_id":"beta","status":"failed","verified":false})" "\n" + "{broken\n");
  json status = holmvane_control_plane_status(system);
  ASSERT_EQ(status["modelCards"].size(), 3u);
  const json& alpha = status["modelCards"][0];
  EXPECT_EQ(alpha["name"], "alpha");
  // Averages the numeric entries and leaves out "x": (1 + 2) / 2 = 1.5.
  EXPECT_EQ(alpha["capabilityAvg"], 1.5);
  EXPECT_EQ(alpha["reliabilityAvg"], 0.5);
  EXPECT_EQ(alpha["rank"], 2);
  EXPECT_EQ(alpha["sampleN"], 9);
  EXPECT_EQ(alpha["objId"], nullptr);
  EXPECT_EQ(alpha["provenance"], json({{"source", "model_cards.ndjson"}}));
  const json& beta = status["modelCards"][1];
  EXPECT_EQ(beta["name"], "beta");
  EXPECT_EQ(beta["capabilityAvg"], nullptr);
  EXPECT_EQ(beta["reliability"], json::object());
  EXPECT_EQ(beta["provenance"], json({{"by", "me"}}));
  // A numeric name with no model_id to fall back on ends as the fixed name "model".
  EXPECT_EQ(status["modelCards"][2]["name"], "model");

  const json& run = status["recentRunRecords"][0];
  // model_id wins over modelId when both are present.
  EXPECT_EQ(run["modelId"], "alpha");
  EXPECT_EQ(run["evidencePreview"], std::string(1000, 'e'));
  EXPECT_EQ(status["recentRunRecords"][1]["verified"], false);
  EXPECT_EQ(status["recentRunRecords"][1]["evidencePreview"], "");

  const json& hint = status["routingHints"][0];
  EXPECT_EQ(hint["laneId"], "holmvane-card-" + std::to_string(text_hash("alpha")));
  // Two runs name alpha: one passes, and the other counts as failed even though its status is not
  // "failed".
  EXPECT_EQ(hint["recentTotal"], 2);
  EXPECT_EQ(hint["recentPasses"], 1);  // "PASS" is not a pass
  EXPECT_EQ(hint["recentFailures"], 1);
  EXPECT_EQ(hint["verifiedRuns"], 1);
  EXPECT_EQ(hint["score"], 0.5);
  EXPECT_EQ(status["routingHints"][1]["recentTotal"], 1);
  // Statuses are tallied by exact spelling, and the two unverified runs are the one set to false
  // and the one without the field.
  EXPECT_EQ(status["runRecordSummary"],
            json({{"status", {{"PASS", 1}, {"failed", 1}, {"pass", 1}}}, {"unverified", 2}, {"verified", 1}}));
  EXPECT_EQ(status["warnings"], json::array());
  // The blank line and the one that is not JSON are counted here, though they gave no card and no
  // warning.
  EXPECT_EQ(status["modelCardsFile"]["totalLines"], 5);
  EXPECT_EQ(status["modelCardsFile"]["exists"], true);
}

TEST_F(ControlPlaneTest, ReadsOnlyTheFirstTwoHundredLines) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += R"({"name":"m)" + std::to_string(i) + "\"}\n";
  cards(text);
  // Bytes that are not UTF-8 leave the file existing but with no lines, and reading it gives no
  // records instead of an error.
  runs(std::string("\xff\xfe not utf-8\n"));
  json status = holmvane_control_plane_status(system);
  EXPECT_EQ(status["modelCardsFile"]["totalLines"], 250);
  // Separate limits apply along the way: 250 lines are counted, 200 are read as records, 50 cards
  // are listed and 24 hints are made.
  EXPECT_EQ(status["modelCards"].size(), 50u);
  EXPECT_EQ(status["routingHints"].size(), 24u);
  EXPECT_EQ(read_ndjson_records(system / "model_cards.ndjson").size(), 200u);
  EXPECT_TRUE(read_ndjson_records(system / "run_records.ndjson").empty());
  EXPECT_EQ(status["runRecordsFile"]["exists"], true);
  EXPECT_EQ(status["runRecordsFile"]["totalLines"], 0);
}

}  // namespace
}  // namespace velto
