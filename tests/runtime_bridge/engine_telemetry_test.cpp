/*
 * Follows engine events from the command that records them, through a journal with one JSON object
 * per line, to the matrix that folds the journal into one card per engine id. Some tests write the
 * journal themselves, which lets them try broken lines, odd ids and exact sizes. The benchmark
 * command stands apart: it checks a workspace folder and whether the daemon port taken from the
 * environment accepts a connection.
 */
#include "runtime_bridge/engine_telemetry.hpp"

#include <gtest/gtest.h>

#include "fakes/tcp_listener.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

class EngineTelemetryTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  fs::path journal() const { return home.data_folder() / "engine_events.jsonl"; }

  // EXPECT is used because ASSERT needs a void function; a failed call is reported and the test
  // goes on with the reply's value.
  ordered_json matrix() {
    auto reply = testing::call(app, "engine_matrix");
    EXPECT_TRUE(reply.ok) << reply.error();
    return reply.value;
  }
  // Returns a pointer into m, so m must outlive it; null means there is no card with that id.
  const ordered_json* card(const ordered_json& m, const std::string& id) {
    for (const auto& c : m["cards"]) {
      if (c["id"] == id) return &c;
    }
    return nullptr;
  }
};

TEST_F(EngineTelemetryTest, RecordsOneSortedLinePerEvent) {
  auto reply = testing::call(app, "record_engine_event", json::parse(R"({"payload":{"b":1,"a":"x\ny"}})"));
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value, nullptr);
  // A null payload is still a payload; the call further down fails because the key itself is
  // absent.
  ASSERT_TRUE(testing::call(app, "record_engine_event", json{{"payload", nullptr}}).ok);
  std::string text = testing::read_text(journal());
  std::string first = text.substr(0, text.find('\n'));
  // The two ends of the line are compared and not the whole, since recordedAt between them changes
  // from run to run. The newline inside "x\ny" stays escaped, which keeps one event on one line.
  EXPECT_EQ(first.rfind(R"({"payload":{"a":"x\ny","b":1},"recordedAt":")", 0), 0u) << first;
  EXPECT_NE(first.find(R"(","schema":"zadoruza.engine_event.v1"})"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  auto missing = testing::call(app, "record_engine_event", json::object());
  EXPECT_EQ(missing.error(),
            "invalid args `payload` for command `record_engine_event`: command record_engine_event missing required key "
            "payload");
}

TEST_F(EngineTelemetryTest, NoJournalGivesAnEmptyMatrix) {
  auto m = matrix();
  EXPECT_EQ(m["cards"], ordered_json::array());
  EXPECT_EQ(m["data_lake"], ordered_json({{"event_log", journal().string()}, {"events", 0}, {"external_lake", nullptr}}));
  EXPECT_EQ(m["schema"], "zadoruza.engine_matrix.v1");
}

TEST_F(EngineTelemetryTest, FoldsTheJournalIntoCards) {
  // The rows cover the ways an id is found: engineId or engine_id inside payload, the top level
  // when there is no payload, and "unknown" when there is no usable text. The last row has no line
  // end and is still counted.
  testing::write_text(journal(),
                      "not json\n"
                      "\n"
                      "42\r\n"
                      R"({"payload":{"engineId":"b","outcome":"success","stage":"plan","useCase":"x"}})" "\n"
                      R"({"payload":{"engineId":"b","outcome":"failure","stage":"","use_case":"y"}})" "\n"
                      R"({"payload":{"engineId":"b","outcome":"failure","useCase":"x"}})" "\n"
                      R"({"payload":{"engineId":"b","outcome":"failure","stage":"apply","useCase":"z"}})" "\n"
                      R"({"payload":{"engineId":"b","outcome":"Success","useCase":"w"}})" "\n"
                      R"({"engineId":"A","outcome":"failure"})" "\n"
                      R"({"payload":{"engineId":7,"engine_id":"a"}})" "\n"
                      R"({"payload":{"engine_id":"a","outcome":"success"}})" "\n"
                      R"({"payload":{"engineId":""}})");
  auto m = matrix();
  // Twelve rows are written; the one that is not JSON and the blank one are left out, and the bare
  // 42 is counted.
  EXPECT_EQ(m["data_lake"]["events"], 10);
  std::vector<std::string> order;
  uint64_t used = 0;
  for (const auto& c : m["cards"]) {
    order.push_back(c["id"]);
    used += c["telemetry"]["used_count"].get<uint64_t>();
  }
  // Ids are kept apart by case and sorted by byte value, so "A" comes before "a", and an empty id
  // has a card of its own.
  EXPECT_EQ(order, (std::vector<std::string>{"", "A", "a", "b", "unknown"}));
  EXPECT_EQ(used, 10u);
  const auto* b = card(m, "b");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["stage"], "apply");
  const auto& t = (*b)["telemetry"];
  // Five events for b: one "success", three "failure" and one "Success" that is neither, so the
  // rate is 3 / 5 = 0.6, and -2.0 equals 1 - 3. The use cases are the first three in journal
  // order, repeats included, so z and w are left out. The last stage is "apply", as the later
  // event without a stage does not clear it.
  EXPECT_EQ(t, ordered_json({{"failure_count", 3},
                             {"failure_rate", 0.6},
                             {"last_stage", "apply"},
                             {"recent_use_cases", {"x", "y", "x"}},
                             {"routing_score", -2.0},
                             {"success_count", 1},
                             {"used_count", 5},
                             {"verification_evidence", {"real event log row"}}}));
  EXPECT_EQ(dump_compact((*b)["telemetry"]["routing_score"]), "-2.0");
  // A numeric engineId is not replaced by the engine_id beside it, or card a would have taken that
  // event.
  const auto* unknown = card(m, "unknown");
  EXPECT_EQ((*unknown)["telemetry"]["used_count"], 2);  // the bare number and the numeric engineId
  EXPECT_EQ((*unknown)["stage"], "unknown");
  EXPECT_EQ((*unknown)["telemetry"]["last_stage"], "");
  EXPECT_EQ((*card(m, "a"))["telemetry"]["failure_rate"], 0.0);
  EXPECT_EQ((*card(m, ""))["name"], "");
  EXPECT_EQ((*card(m, "A"))["telemetry"]["failure_rate"], 1.0);
  EXPECT_EQ(m["cards"][0].begin().key(), "activation");
}

TEST_F(EngineTelemetryTest, SizeLimitAndBadText) {
  std::string line = R"({"payload":{"engineId":"e","outcome":"failure"}})" "\n";
  // One event, then a blank line that fills the journal up to exactly the limit.
  std::string text = line + std::string(kEngineJournalLimit - line.size() - 1, ' ') + "\n";
  testing::write_text(journal(), text);
  ASSERT_EQ(fs::file_size(journal()), kEngineJournalLimit);
  auto m = matrix();
  EXPECT_EQ((*card(m, "e"))["telemetry"]["failure_rate"], 1.0);
  // One byte more is refused with an error instead of giving a partial result.
  testing::write_text(journal(), text + " ");
  auto too_big = testing::call(app, "engine_matrix");
  EXPECT_FALSE(too_big.ok);
  EXPECT_EQ(too_big.error(), "engine event log too large: " + journal().string());
  // Recording still appends past the limit; nothing is trimmed.
  ASSERT_TRUE(testing::call(app, "record_engine_event", json{{"payload", 1}}).ok);
  EXPECT_EQ(fs::file_size(journal()) > kEngineJournalLimit + 1, true);

  // Unlike a line that is not JSON, which is skipped, bytes that are not UTF-8 fail the whole
  // matrix.
  testing::write_text(journal(), "{\"a\":\"\xff\"}\n");
  EXPECT_FALSE(testing::call(app, "engine_matrix").ok);
  fs::remove(journal());
  // A folder in the journal's place can be neither read nor appended to, so both commands must
  // report failure.
  fs::create_directories(journal());
  EXPECT_FALSE(testing::call(app, "engine_matrix").ok);
  EXPECT_FALSE(testing::call(app, "record_engine_event", json{{"payload", 1}}).ok);
}

TEST_F(EngineTelemetryTest, BenchmarkChecksTheWorkspaceAndTheDaemonPort) {
  testing::TcpListener daemon;
  ASSERT_TRUE(daemon.ok());
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(daemon.port()));
  auto reply = testing::call(app, "engine_benchmark", json{{"root", home.root().string()}});
  ASSERT_TRUE(reply.ok);
  const auto& report = reply.value;
  EXPECT_EQ(report["root"], home.root().string());
  const auto& ws = report["benchmarks"][0];
  EXPECT_EQ(ws["engine_id"], "workspace-filesystem");
  EXPECT_EQ(ws["ok"], true);
  EXPECT_EQ(ws["error"], nullptr);
  EXPECT_EQ(ws["result"], ordered_json({{"root", home.root().string()}}));
  const auto& d = report["benchmarks"][1];
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(d["result"], ordered_json({{"url", "http://127.0.0.1:" + std::to_string(daemon.port())}}));
  EXPECT_GE(d["latency_ms"].get<double>(), ws["latency_ms"].get<double>());
  EXPECT_EQ(report["measured"], true);
  EXPECT_EQ(report["recommendations"], ordered_json::array());

  testing::TcpListener closed(0, false);
  testing::ScopedEnv closed_port("ZADORUZA_FABRIC_PORT", std::to_string(closed.port()));
  // Blank text counts as no root for the check, yet the report repeats it as given.
  auto blank = testing::call(app, "engine_benchmark", json{{"root", "   "}});
  EXPECT_EQ(blank.value["root"], "   ");
  EXPECT_EQ(blank.value["benchmarks"][0]["error"], "no workspace root configured");
  EXPECT_EQ(blank.value["benchmarks"][0]["result"], ordered_json::object());
  std::string url = "http://127.0.0.1:" + std::to_string(closed.port());
  EXPECT_EQ(blank.value["benchmarks"][1]["error"], url + " is not reachable");
  auto absent = testing::call(app, "engine_benchmark", json::object());
  EXPECT_EQ(absent.value["root"], "");
  // The leading space is not trimmed from a root that has other text, so it makes a path that does
  // not exist.
  auto spaced = testing::call(app, "engine_benchmark", json{{"root", " " + home.root().string()}});
  EXPECT_EQ(spaced.value["benchmarks"][0]["error"], "workspace path does not exist");
}

}  // namespace
}  // namespace velto
