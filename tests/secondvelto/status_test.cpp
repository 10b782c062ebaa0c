/*
 * Checks that the status command describes the index held in the shared state, and falls back to
 * the configured root with zero chunks when none is loaded.
 */
#include "secondvelto/status.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "secondvelto/chunk.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(SecondVeltoStatus, ReportsTheLoadedIndexOrTheConfiguredRoot) {
  testing::TempHome home;
  testing::ScopedEnv root("HOLMVANE_SECONDVELTO_ROOT", "/notes/root");
  App app;
  register_managed_states(app);
  auto before = testing::call(app, "secondvelto_status");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value.dump(), R"({"indexed":false,"chunks":0,"root":"/notes/root"})");

  auto state = app.states().get<AppState>();
  {
    std::unique_lock guard(state->secondvelto_lock);
    // An empty index still counts as indexed, and its own root replaces the configured one.
    state->secondvelto_index = std::make_shared<SecondVeltoIndex>(SecondVeltoIndex{{}, "/elsewhere"});
  }
  EXPECT_EQ(testing::call(app, "secondvelto_status").value.dump(), R"({"indexed":true,"chunks":0,"root":"/elsewhere"})");
  {
    std::unique_lock guard(state->secondvelto_lock);
    // The index is copied, grown and swapped in under the lock, so a holder of the old pointer
    // never sees it change.
    auto grown = std::make_shared<SecondVeltoIndex>(*state->secondvelto_index);
    grown->chunks.resize(3);
    state->secondvelto_index = grown;
  }
  EXPECT_EQ(testing::call(app, "secondvelto_status").value["chunks"], 3);
}

}  // namespace
}  // namespace velto
