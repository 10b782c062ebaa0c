/*
 * Sends requests to a fake HTTP daemon and checks how its answers come back through the status
 * command and the POST helper. The two treat failure differently: status still succeeds as a
 * command and puts the failure in a record with reachable set to false, while the POST helper
 * returns the error text itself. A path's answer must be set up before the request for it is made.
 */
#include "runtime_bridge/fabric_client.hpp"

#include "fakes/tcp_listener.hpp"
#include "runtime_bridge/fabric_fixture.hpp"

namespace velto {
namespace {

using StatusTest = FabricTest;

std::vector<std::string> keys_of(const ordered_json& value) {
  std::vector<std::string> keys;
  for (const auto& item : value.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(StatusTest, HealthObjectIsMarkedReachable) {
  // The daemon's own reachable, url and error lose to the values the client sets, so a reply
  // cannot claim to be down or elsewhere; other fields such as queueDepth and zeta are kept.
  answer("GET", "/health", R"({"queueDepth":3,"reachable":"no","url":"elsewhere","zeta":[1],"error":"x"})");
  auto reply = call("go_fabric_status");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value.dump(), R"({"error":null,"queueDepth":3,"reachable":true,"started":false,"url":")" +
                                    daemon.url() + R"(","zeta":[1]})");
  EXPECT_EQ(daemon.requests().at(0).method, "GET");
}

TEST_F(StatusTest, FailuresBecomeTheUnreachableRecord) {
  // The last body is valid JSON, 200 arrays deep, and is turned down for its nesting alone. Code
  // 599 has no known reason phrase and still gives a full message.
  struct Case {
    fakes::Script script;
    std::string error;  // the whole text, or a prefix of the parser's message when `parse`
    bool parse = false;
  } cases[] = {
      {reply(500, "boom"), daemon.url("/health") + " returned 500 Internal Server Error: boom"},
      {reply(503, ""), daemon.url("/health") + " returned 503 Service Unavailable: "},
      {reply(599, "odd"), daemon.url("/health") + " returned 599 <unknown status code>: odd"},
      {reply(200, ""), "[json.exception.parse_error", true},
      {reply(200, "<html>not json</html>"), "[json.exception.parse_error", true},
      {reply(200, std::string(200, '[') + std::string(200, ']')), "recursion limit exceeded", true},
  };
  for (auto& c : cases) {
    daemon.on("GET", "/health", c.script);
    auto reply = call("go_fabric_status");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value["reachable"], false);
    EXPECT_EQ(reply.value["started"], false);
    EXPECT_EQ(reply.value["url"], daemon.url());
    std::string error = reply.value["error"].get<std::string>();
    if (c.parse) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST_F(StatusTest, ArrayAndScalarRepliesPassThroughUnchanged) {
  // These values have no named fields to hold reachable, url and error, so they are handed on as
  // they are, null included.
  for (const char* body : {R"([1,{"b":2}])", "7", "null", R"("up")"}) {
    answer("GET", "/health", body);
    auto reply = call("go_fabric_status");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.dump(), body);
  }
}

TEST(FabricStatus, DownOrSilentDaemonGivesTheFullFailureRecord) {
  testing::TempHome home;
  App app;
  testing::TcpListener refused(0, false);
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(refused.port()));
  auto reply = testing::call(app, "go_fabric_status");
  ASSERT_TRUE(reply.ok);
  // With nothing to read from the daemon, the record still holds its full set of keys, with null
  // for an unknown count such as queueDepth.
  EXPECT_EQ(keys_of(reply.value),
            (std::vector<std::string>{"canceledTasks", "compactionSchedule", "compileCount", "completedTasks", "error",
                                      "failedTasks", "pausedTasks", "persistent", "queueDepth", "reachable",
                                      "runningTasks", "schema", "started", "startedAt", "storagePath", "updatedAt",
                                      "url"}));
  EXPECT_EQ(reply.value["reachable"], false);
  EXPECT_EQ(reply.value["queueDepth"], nullptr);
  EXPECT_EQ(reply.value["url"], "http://127.0.0.1:" + std::to_string(refused.port()));
  EXPECT_FALSE(reply.value["error"].get<std::string>().empty());

  // A daemon that reads the request and never answers is given up after the GET limit.
  fakes::FakeHttpServer silent;
  silent.on("GET", "/health", fakes::Script::never_answer());
  // Takes the place of the refused port set above for the rest of the test.
  testing::ScopedEnv silent_port("ZADORUZA_FABRIC_PORT", std::to_string(silent.port()));
  auto timed_out = testing::call(app, "go_fabric_status");
  ASSERT_TRUE(timed_out.ok);
  EXPECT_EQ(timed_out.value["reachable"], false);
  // Leaves off the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(timed_out.value["error"].get<std::string>().find("imed out"), std::string::npos)
      << timed_out.value["error"];
}

TEST_F(StatusTest, PostSendsCompactJsonAndReadsTheReply) {
  answer("POST", "/echo", R"({"ok":true})");
  auto reply = fabric_post_json("/echo", json{{"b", 1}, {"a", "x\ny"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"ok", true}}));
  auto request = daemon.requests().at(0);
  // Keys arrive sorted although b was given first, and the newline is sent as an escape.
  EXPECT_EQ(request.body, R"({"a":"x\ny","b":1})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  answer("POST", "/echo", "refused", 409);
  EXPECT_EQ(fabric_post_json("/echo", json::object()).error(), daemon.url("/echo") + " returned 409 Conflict: refused");
}

}  // namespace
}  // namespace velto
