/*
 * Each test scripts the fake daemon with answer(), issues a command by name through call(), and
 * then checks both the request the daemon logged and the reply the caller received. A later
 * answer() for the same method and path replaces the earlier one, so one test can walk through
 * several replies. The daemon's log is never cleared within a test, which is why request counts
 * are compared with a count taken beforehand or with an empty log. The blackboard test also calls
 * blackboard_entry directly, to pin the mapping of one task without a daemon in between.
 */
#include "runtime_bridge/fabric_tasks.hpp"

#include "fakes/tcp_listener.hpp"
#include "runtime_bridge/fabric_fixture.hpp"

namespace velto {
namespace {

using TaskCommandTest = FabricTest;

TEST_F(TaskCommandTest, PostsSortedBodiesAndReturnsTheReplyUnchanged) {
  struct Case {
    const char* command;
    json args;
    const char* path;
    // Compared as raw text, so key order, spacing and number format all count. The largest i64,
    // 9223372036854775807, must arrive digit for digit, which a detour through a double would
    // break.
    const char* body;
  } cases[] = {
      {"compile_go_fabric_plan", {{"nodes", {1, {{"id", "n"}}}}, {"packetPolicy", nullptr}}, "/compile",
       R"({"nodes":[1,{"id":"n"}],"packetPolicy":null})"},
      {"go_fabric_enqueue_task", {{"nodeId", "n1"}, {"team", "t"}, {"kind", "k"}, {"rank", 3}}, "/enqueue",
       R"({"kind":"k","nodeId":"n1","originNodeId":"","payload":{},"permission":"","rank":3,"squad":"","targetNodeId":"","team":"t"})"},
      {"go_fabric_enqueue_task",
       {{"nodeId", ""}, {"team", ""}, {"kind", ""}, {"rank", -9}, {"payload", nullptr}, {"squad", nullptr},
        {"originNodeId", "o"}, {"targetNodeId", "x"}, {"permission", "p"}},
       "/enqueue",
       R"({"kind":"","nodeId":"","originNodeId":"o","payload":{},"permission":"p","rank":-9,"squad":"","targetNodeId":"x","team":""})"},
      {"go_fabric_enqueue_task", {{"nodeId", "n"}, {"team", "t"}, {"kind", "k"}, {"rank", 0}, {"payload", {1, 2}}},
       "/enqueue",
       R"({"kind":"k","nodeId":"n","originNodeId":"","payload":[1,2],"permission":"","rank":0,"squad":"","targetNodeId":"","team":"t"})"},
      {"go_fabric_control_task", {{"taskId", "t1"}, {"action", "pause"}}, "/control",
       R"({"action":"pause","kind":"","nodeId":"","originNodeId":"","permission":"","rank":null,"reason":"","squad":"","taskId":"t1","team":""})"},
      {"go_fabric_control_task", {{"taskId", "t1"}, {"action", "??"}, {"rank", -1}, {"reason", "why"}}, "/control",
       R"({"action":"??","kind":"","nodeId":"","originNodeId":"","permission":"","rank":-1,"reason":"why","squad":"","taskId":"t1","team":""})"},
      {"go_fabric_compact_tasks", {{"keepLast", 5}, {"maxTerminalAgeHours", -1}, {"dryRun", true}}, "/compact",
       R"({"dryRun":true,"keepLast":5,"maxTerminalAgeHours":-1})"},
      {"go_fabric_update_compaction_schedule",
       {{"enabled", false}, {"intervalMinutes", 60}, {"keepLast", 2}, {"maxTerminalAgeHours", 9223372036854775807LL}},
       "/compaction-schedule",
       R"({"enabled":false,"intervalMinutes":60,"keepLast":2,"maxTerminalAgeHours":9223372036854775807})"},
  };
  for (const auto& c : cases) {
    // The members are scripted out of order on purpose: the caller gets the same values, but the
    // dump lists accepted before zeta because the keys come back sorted.
    answer("POST", c.path, R"({"zeta":1,"accepted":[true]})");
    // Three cases post to /enqueue and two to /control, so the log for a path may already hold
    // earlier bodies. Exactly one more is expected after the call.
    size_t before = bodies(c.path).size();
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << c.command << ": " << reply.error();
    EXPECT_EQ(reply.value.dump(), R"({"accepted":[true],"zeta":1})");
    auto sent = bodies(c.path);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), c.body) << c.command;
  }
}

// Every error names the argument and the command, then gives the reason. A missing key, a wrong
// type and a number out of range are worded differently: 2.5 is an invalid type, while
// 9223372036854775808, one above the largest i64, is an integer with an invalid value. No
// conversion is attempted, so the string "1" is not a rank and the integer 1 is not a boolean.
TEST_F(TaskCommandTest, BadArgumentsAreRejectedBeforeAnyRequest) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"go_fabric_compact_tasks", {{"keepLast", 2.5}, {"maxTerminalAgeHours", 1}, {"dryRun", true}},
       "invalid args `keepLast` for command `go_fabric_compact_tasks`: invalid type: floating point `2.5`, expected i64"},
      {"go_fabric_compact_tasks", {{"keepLast", 9223372036854775808ULL}, {"maxTerminalAgeHours", 1}, {"dryRun", true}},
       "invalid args `keepLast` for command `go_fabric_compact_tasks`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"compile_go_fabric_plan", {{"nodes", json::array()}},
       "invalid args `packetPolicy` for command `compile_go_fabric_plan`: command compile_go_fabric_plan missing "
       "required key packetPolicy"},
      {"compile_go_fabric_plan", {{"nodes", nullptr}, {"packetPolicy", 1}},
       "invalid args `nodes` for command `compile_go_fabric_plan`: invalid type: null, expected a sequence"},
      {"go_fabric_enqueue_task", {{"nodeId", "n"}, {"team", "t"}, {"kind", "k"}},
       "invalid args `rank` for command `go_fabric_enqueue_task`: command go_fabric_enqueue_task missing required key "
       "rank"},
      {"go_fabric_control_task", {{"taskId", "t"}, {"action", "a"}, {"rank", "1"}},
       "invalid args `rank` for command `go_fabric_control_task`: invalid type: string \"1\", expected i64"},
      {"go_fabric_update_compaction_schedule", {{"enabled", 1}, {"intervalMinutes", 1}, {"keepLast", 1}, {"maxTerminalAgeHours", 1}},
       "invalid args `enabled` for command `go_fabric_update_compaction_schedule`: invalid type: integer `1`, expected "
       "a boolean"},
      {"go_fabric_tasks_for_node", json::object(),
       "invalid args `nodeId` for command `go_fabric_tasks_for_node`: command go_fabric_tasks_for_node missing required "
       "key nodeId"},
      {"go_fabric_node_blackboard", {{"nodeId", 7}},
       "invalid args `nodeId` for command `go_fabric_node_blackboard`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), c.error);
  }
  // One check after the loop covers all the cases, since a single request from any of them would
  // remain in the log.
  EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(TaskCommandTest, DaemonRefusalsAndGarbageReachTheCaller) {
  // A refusal becomes an error made of the full URL, the status with its reason phrase, and the
  // daemon's body as plain text. The body need not be JSON.
  answer("POST", "/enqueue", "queue is full", 429);
  auto refused = call("go_fabric_enqueue_task", {{"nodeId", "n"}, {"team", "t"}, {"kind", "k"}, {"rank", 1}});
  EXPECT_EQ(refused.error(), daemon.url("/enqueue") + " returned 429 Too Many Requests: queue is full");
  // Here the status is 200, so the failure comes from parsing the body. Only the start of the
  // message is compared, because the rest is the JSON library's own wording.
  answer("POST", "/compile", "not json");
  auto garbage = call("compile_go_fabric_plan", {{"nodes", json::array()}, {"packetPolicy", 1}});
  EXPECT_FALSE(garbage.ok);
  EXPECT_TRUE(garbage.error().starts_with("[json.exception.parse_error")) << garbage.error();
  // With an empty body the message still ends in a colon and a space.
  answer("GET", "/tasks", "", 500);
  EXPECT_EQ(call("go_fabric_tasks").error(), daemon.url("/tasks") + " returned 500 Internal Server Error: ");

  testing::TcpListener down(0, false);
  // This local hides the fixture's member of the same name and points the commands at the other
  // port until the test body ends. The commands must therefore read the variable at call time, not
  // once at start-up.
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(down.port()));
  for (const char* command : {"go_fabric_tasks", "go_fabric_node_blackboard"}) {
    auto reply = call(command, {{"nodeId", "n"}});
    EXPECT_FALSE(reply.ok);
    // The text of a connection failure depends on the platform, so only its presence is required.
    EXPECT_FALSE(reply.error().empty());
  }
}

TEST_F(TaskCommandTest, ListsKeepTheDaemonsOrderAndFilterByNode) {
  // For node "n", a matches by nodeId, b by targetNodeId, and c and f by originNodeId, f even
  // though its nodeId is null. The others fail: d holds a number, e differs in case, and the bare
  // string is not an object.
  json tasks = json::parse(R"([
    {"id":"a","nodeId":"n"},
    {"id":"b","nodeId":"m","targetNodeId":"n"},
    {"id":"c","originNodeId":"n"},
    {"id":"d","nodeId":7},
    {"id":"e","nodeId":"N"},
    "not a task",
    {"id":"f","nodeId":null,"originNodeId":"n"}
  ])");
  answer("GET", "/tasks", json{{"tasks", tasks}, {"other", 1}}.dump());
  auto all = call("go_fabric_tasks");
  ASSERT_TRUE(all.ok) << all.error();
  // Converting to json makes the comparison independent of member order. The unfiltered list keeps
  // even the entry that is not an object, hence a total of 7, and drops the daemon's extra member
  // "other".
  EXPECT_EQ(json(all.value), (json{{"nodeId", ""},
                                   {"schema", "zadoruza.go_fabric_tasks.v1"},
                                   {"tasks", tasks},
                                   {"total", 7},
                                   {"url", daemon.url()}}));
  auto node = call("go_fabric_tasks_for_node", {{"nodeId", "n"}});
  ASSERT_TRUE(node.ok);
  std::vector<std::string> ids;
  for (const auto& task : node.value["tasks"]) ids.push_back(task["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "f"}));
  EXPECT_EQ(node.value["total"], 4);
  EXPECT_EQ(node.value["nodeId"], "n");
  // The text "7" does not match task d, whose nodeId is the number 7.
  EXPECT_EQ(call("go_fabric_tasks_for_node", {{"nodeId", "7"}}).value["total"], 0);

  // None of these has a "tasks" array at the top level of an object. Each one reads as an empty
  // list and not as an error, including the bare array whose element would match the node.
  for (const char* reply : {R"({"tasks":{"a":1}})", R"([{"nodeId":"n"}])", R"({})", "null"}) {
    answer("GET", "/tasks", reply);
    auto empty = call("go_fabric_tasks_for_node", {{"nodeId", "n"}});
    ASSERT_TRUE(empty.ok) << reply;
    EXPECT_EQ(empty.value["tasks"], ordered_json::array());
    EXPECT_EQ(empty.value["total"], 0);
  }
}

TEST_F(TaskCommandTest, BlackboardMapsTasksToEntriesAndStopsAt200) {
  json tasks = json::array();
  // The ids run from 0 to 249 and the tasks have no kind, so each entry's subject falls back to
  // the id. That lets the subject show which tasks survived the limit.
  for (int i = 0; i < 250; ++i) tasks.push_back({{"id", i}, {"nodeId", "n"}, {"status", "completed"}});
  answer("GET", "/tasks", json{{"tasks", tasks}}.dump());
  // The plain list has no limit, so the 200 seen below belongs to the blackboard alone.
  EXPECT_EQ(call("go_fabric_tasks_for_node", {{"nodeId", "n"}}).value["total"], 250);
  auto board = call("go_fabric_node_blackboard", {{"nodeId", "n"}});
  ASSERT_TRUE(board.ok) << board.error();
  EXPECT_EQ(board.value["entries"].size(), 200u);
  // The total counts the entries returned, not the 250 that matched. Entry 199 carrying id 199
  // shows that the first 200 are kept in the daemon's order.
  EXPECT_EQ(board.value["total"], 200);
  EXPECT_EQ(board.value["entries"][199]["subject"], 199);
  EXPECT_EQ(board.value["error"], nullptr);
  EXPECT_EQ(board.value["schema"], "zadoruza.node_blackboard.v1");
  std::vector<std::string> keys;
  for (const auto& item : board.value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entries", "error", "fetchedAt", "nodeId", "schema", "total"}));

  // Fallbacks depend on a member being absent, not on its being null. The subject is kind, then
  // id, then "task", yet a null kind gives a null subject although id is "i". Likewise ts is
  // updatedAt, then createdAt, then the current time, yet a null updatedAt gives null although
  // createdAt is "c". The agent differs: a workerId that is not text, such as 3, becomes "fabric".
  // Statuses match by exact case, so "RUNNING" is kept as text but maps to PROPOSE, and a status
  // that is not text reads as "pending".
  struct Case {
    json task;
    json expected;  // the entry's members other than "nodeId" (always "n") and a "ts" taken now
    bool ts_now = false;
  } cases[] = {
      {{{"status", "completed"}, {"updatedAt", "u"}, {"createdAt", "c"}, {"workerId", "w"}, {"kind", "k"},
        {"id", "i"}, {"result", {{"r", 1}}}},
       {{"agent", "w"}, {"body", {{"r", 1}}}, {"entryType", "DONE"}, {"subject", "k"}, {"ts", "u"},
        {"workPackageStatus", "completed"}}},
      {{{"status", "failed"}, {"updatedAt", nullptr}, {"createdAt", "c"}, {"id", 5}},
       {{"agent", "fabric"}, {"body", nullptr}, {"entryType", "ESCALATE"}, {"subject", 5}, {"ts", nullptr},
        {"workPackageStatus", "failed"}}},
      {{{"status", "paused"}, {"createdAt", 12}, {"workerId", 3}, {"kind", nullptr}, {"id", "i"}},
       {{"agent", "fabric"}, {"body", nullptr}, {"entryType", "BLOCKED"}, {"subject", nullptr}, {"ts", 12},
        {"workPackageStatus", "paused"}}},
      {{{"status", "cancelled"}},
       {{"agent", "fabric"}, {"body", nullptr}, {"entryType", "BLOCKED"}, {"subject", "task"},
        {"workPackageStatus", "cancelled"}},
       true},
      {{{"status", "running"}, {"result", nullptr}},
       {{"agent", "fabric"}, {"body", nullptr}, {"entryType", "CLAIM"}, {"subject", "task"},
        {"workPackageStatus", "running"}},
       true},
      {{{"status", "RUNNING"}},
       {{"agent", "fabric"}, {"body", nullptr}, {"entryType", "PROPOSE"}, {"subject", "task"},
        {"workPackageStatus", "RUNNING"}},
       true},
      {{{"status", 3}},
       {{"agent", "fabric"}, {"body", nullptr}, {"entryType", "PROPOSE"}, {"subject", "task"},
        {"workPackageStatus", "pending"}},
       true},
      {json::object(),
       {{"agent", "fabric"}, {"body", nullptr}, {"entryType", "PROPOSE"}, {"subject", "task"},
        {"workPackageStatus", "pending"}},
       true},
  };
  for (const auto& c : cases) {
    json entry = blackboard_entry(c.task, "n");
    EXPECT_EQ(entry["nodeId"], "n");
    // A time taken during the call cannot be known in advance, so only its type and UTC offset are
    // checked. It is then removed to let the remaining members be compared exactly.
    if (c.ts_now) {
      ASSERT_TRUE(entry["ts"].is_string());
      EXPECT_TRUE(entry["ts"].get<std::string>().ends_with("+00:00")) << entry["ts"];
      entry.erase("ts");
    }
    entry.erase("nodeId");
    EXPECT_EQ(entry, c.expected) << c.task;
  }
}

}  // namespace
}  // namespace velto
