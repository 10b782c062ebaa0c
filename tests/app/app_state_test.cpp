/*
 * Checks what the application starts with: settings built from environment variables and the home
 * folder, the limit on concurrent runs, and the shared states registered on an App. Scoped guards
 * set the variables, and the builders read them afresh at each call, so one test can change a
 * variable and simply ask again. The state tests look values up by type, the way the rest of the
 * program reaches them.
 */
#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "base/private_temp.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::ScopedEnv;
using testing::TempHome;

TEST(AppConfig, KeyRuleFirstSetVariableDecides) {
  struct Case {
    std::optional<std::string> first;
    std::optional<std::string> second;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"  ", "g", std::nullopt},        // blank first hides the second
      {std::nullopt, "g", "g"},         // unset first falls through
      {" k ", "g", " k "},              // kept untrimmed
      {std::nullopt, std::nullopt, std::nullopt},
      {std::string("\xFF"), "g", "g"},  // not Unicode counts as unset
  };
  for (const auto& c : cases) {
    ScopedEnv first("VELTO_T_FIRST", c.first);
    ScopedEnv second("VELTO_T_SECOND", c.second);
    EXPECT_EQ(env_api_key({"VELTO_T_FIRST", "VELTO_T_SECOND"}), c.key);
  }
}

TEST(AppConfig, FixedValuesRootAndCachePath) {
  TempHome home;
  // A root of spaces counts as unset and gives the default, but any other value is kept with its
  // spaces, as " /notes " shows below.
  ScopedEnv root("HOLMVANE_SECONDVELTO_ROOT", "   ");
  AppConfig config = build_app_config();
  EXPECT_EQ(config.local_base_url, "http://127.0.0.1:11435");
  EXPECT_EQ(config.embed_model, "nomic-embed-text");
  EXPECT_EQ(config.coder_model, "qwen-coder-velto");
  EXPECT_EQ(config.secondvelto_root, default_secondvelto_root());
  EXPECT_EQ(config.index_cache_path, home.data_folder() / "secondvelto_index.json");
  ScopedEnv set_root("HOLMVANE_SECONDVELTO_ROOT", " /notes ");
  EXPECT_EQ(build_app_config().secondvelto_root, " /notes ");
}

TEST(AppConfig, CachePathFallsBackToAPrivateTemporaryFolder) {
  TempHome home;
  // With neither variable set there is no data folder to use, which forces the temporary one.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  auto path = build_app_config().index_cache_path;
  EXPECT_EQ(path.filename(), "zadoruza_secondvelto_index.json");
  // Saving makes the cache's folder owner-only, so it must be a folder of our own.
  EXPECT_EQ(path.parent_path().parent_path(), home.root() / "tmp");
  // Asking for the private folder again must give the same path, so it stays stable within the
  // process.
  EXPECT_EQ(path.parent_path(), folders::private_temp_folder().value());
}

TEST(AppState, RunPermitsFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    size_t permits;
  };
  // The value must be a whole positive number without spaces, though a leading plus is accepted.
  // Zero, text and a number too large to hold all give the default of 48.
  for (const auto& c : {Case{std::nullopt, 48}, Case{"0", 48}, Case{"x", 48}, Case{" 4", 48}, Case{"4 ", 48},
                        Case{"4", 4}, Case{"+4", 4}, Case{"99999999999999999999999", 48}}) {
    ScopedEnv max("ZADORUZA_MAX_CONCURRENCY", c.value);
    EXPECT_EQ(run_permit_count(), c.permits) << c.value.value_or("<unset>");
  }
}

TEST(AppState, SixStatesRegisteredEmptyAndFirstRegistrationWins) {
  TempHome home;
  App app;
  register_managed_states(app);
  auto state = app.states().get<AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->run_cancels.empty());
  // The terminals sit behind a pointer that must already be set here, while the index and the MCP
  // part start out absent.
  EXPECT_TRUE(state->terminals->empty());
  EXPECT_FALSE(state->secondvelto_index);
  EXPECT_TRUE(state->code_indexes.empty());
  EXPECT_FALSE(state->mcp);
  auto lan = app.states().get<LanServerState>();
  ASSERT_TRUE(lan);
  EXPECT_FALSE(lan->shutdown);
  EXPECT_FALSE(lan->port);
  // Claude and agy sessions are distinct states.
  EXPECT_NE(static_cast<void*>(app.states().get<ClaudeSessions>().get()),
            static_cast<void*>(app.states().get<AntigravitySessions>().get()));
  // This second AppState is ignored rather than replacing the first, so holders of the earlier
  // pointer keep sharing one state.
  app.states().manage(std::make_shared<AppState>(1, AppConfig{}));
  EXPECT_EQ(app.states().get<AppState>(), state);
}

}  // namespace
}  // namespace velto
