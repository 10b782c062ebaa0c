/*
 * Checks the two llama.cpp profile commands, neither of which controls a real process. Starting
 * fails with a message that names the requested profile, and stopping succeeds with a record
 * saying that nothing was running. Both take an optional profileId.
 */
#include "quarnex_client/llamacpp_profile.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::call;

class LlamaCppProfile : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  void SetUp() override { register_managed_states(app); }
};

TEST_F(LlamaCppProfile, StartingIsRefusedWithTheProfileNamed) {
  // A missing profileId and a null one both become "default"; a given name is repeated in the
  // message as it stands.
  struct Case {
    json args;
    const char* name;
  } cases[] = {{json::object(), "default"}, {{{"profileId", nullptr}}, "default"}, {{{"profileId", "fast"}}, "fast"}};
  for (const auto& c : cases) {
    auto reply = call(app, "start_llamacpp_profile", c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "llama.cpp profile '" + std::string(c.name) +
                                 "' is not wired to a local launcher; configure LOCAL_INFERENCE_URL for inventory/use");
  }
}

TEST_F(LlamaCppProfile, StoppingReportsNothingRunning) {
  auto fast = call(app, "stop_llamacpp_profile", {{"profileId", "fast"}});
  ASSERT_TRUE(fast.ok);
  // Comparing the dump fixes the key order and the exact set of keys, not just the values.
  EXPECT_EQ(fast.value.dump(),
            R"({"message":"No ZadorUZA-managed llama.cpp process was running.","profileId":"fast","running":false,)"
            R"("schema":"zadoruza.llamacpp_profile_control.v1"})");
  EXPECT_EQ(call(app, "stop_llamacpp_profile", {{"profileId", nullptr}}).value["profileId"], "default");
  // Unknown arguments are ignored: two different values for one give identical replies.
  EXPECT_EQ(call(app, "stop_llamacpp_profile", {{"other", 1}}).value.dump(),
            call(app, "stop_llamacpp_profile", {{"other", 2}}).value.dump());
  // Null is accepted as absent, but a value of the wrong type is an argument error and yields no
  // record.
  auto bad = call(app, "stop_llamacpp_profile", {{"profileId", 3}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(),
            "invalid args `profileId` for command `stop_llamacpp_profile`: invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace velto
