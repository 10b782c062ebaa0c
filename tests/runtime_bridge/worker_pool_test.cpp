/*
 * Pins the replies of the worker pool commands and the decoding of their arguments down to the
 * exact text. Commands are run by name on a fresh App with a temporary home, while the argument
 * decoder is also called directly, so a changed message can be traced to the decoder or to the
 * command around it.
 */
#include "runtime_bridge/worker_pool.hpp"

#include <gtest/gtest.h>

#include "runtime_bridge/fabric_worker_args.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(WorkerPool, FixedAnswers) {
  testing::TempHome home;
  App app;
  // The second call would show an entry that the first one had left behind.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(testing::call(app, "go_fabric_worker_pool_status").value, ordered_json::array());

  // An absent or empty poolId becomes "default", but two blanks stay as the name, so the value is
  // not trimmed before the test for empty.
  struct Case {
    json args;
    std::string pool;
  } cases[] = {{json::object(), "default"}, {json{{"poolId", ""}}, "default"}, {json{{"poolId", "  "}}, "  "},
               {json{{"poolId", "p1"}, {"maxRank", -3}, {"pollMs", 10}}, "p1"}};
  for (const auto& c : cases) {
    auto reply = testing::call(app, "start_go_fabric_worker_pool", json{{"args", c.args}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "persistent worker pools are not wired yet for pool '" + c.pool +
                                 "'; use Work One Task for a real bounded claim/complete pass");
  }

  // Stop takes poolId at the top level, not under "args". It succeeds with nothing running and
  // echoes the empty id instead of turning it into "default".
  auto stopped = testing::call(app, "stop_go_fabric_worker_pool", json{{"poolId", ""}});
  ASSERT_TRUE(stopped.ok);
  std::vector<std::string> keys;
  for (const auto& item : stopped.value.items()) keys.push_back(item.key());
  // Count and order fix the shape of the reply, so a field added or moved out of order fails here
  // even when the values below still hold.
  EXPECT_EQ(keys.size(), 22u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(stopped.value["poolId"], "");
  EXPECT_EQ(stopped.value["running"], false);
  EXPECT_EQ(stopped.value["claimedTasks"], 0);
  EXPECT_EQ(stopped.value["lastTaskId"], nullptr);
  EXPECT_EQ(stopped.value["nodeIds"], ordered_json::array());
  EXPECT_EQ(stopped.value["lastError"], "No persistent pool was running in this process.");
  EXPECT_EQ(stopped.value["schema"], "zadoruza.go_fabric_worker_pool.v1");
}

TEST(FabricWorkerArgs, RejectsWrongTypes) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct FabricWorkerArgs"},
      {R"({"team":null})", "invalid type: null, expected a string"},
      {R"({"nodeId":4})", "invalid type: integer `4`, expected a string"},
      {R"({"maxRank":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"pollMs":-1})", "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_fabric_worker_args(json::parse(c.args));
    ASSERT_FALSE(decoded) << c.args;
    EXPECT_EQ(decoded.error(), c.error);
  }
  // A null maxRank reads as unset, whereas a null team is an error, and the unknown member "extra"
  // is ignored.
  auto ok = decode_fabric_worker_args(json::parse(R"({"workerId":"w","maxRank":null,"pollMs":250,"extra":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->worker_id, "w");
  EXPECT_FALSE(ok->max_rank);
  EXPECT_EQ(ok->poll_ms, 250u);
  testing::TempHome home;
  App app;
  // Run through the command, the decoder's own message gains a prefix that names the argument and
  // the command.
  auto rejected = testing::call(app, "start_go_fabric_worker_pool", json{{"args", {{"team", nullptr}}}});
  EXPECT_EQ(rejected.error(),
            "invalid args `args` for command `start_go_fabric_worker_pool`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace velto
