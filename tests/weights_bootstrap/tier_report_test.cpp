/*
 * Checks the JSON form of the hardware tier report, the command that returns it and the startup
 * announcement that emits it as an event. The command tests run against an App with its managed
 * states registered and a weights folder inside a temporary home. They measure the real machine,
 * so they check types, bounds and names rather than fixed hardware figures.
 */
#include "weights_bootstrap/tier_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <condition_variable>
#include <limits>

#include "app/app_state.hpp"
#include "startup/setup.hpp"
#include "startup/startup_tasks.hpp"
#include "support/test_env.hpp"
#include "weights_bootstrap/manifest.hpp"
#include "weights_bootstrap/store.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::ScopedEnv;
using testing::TempHome;

TEST(TierReportJson, TwelveMembersInDeclaredOrderWithDecimalPointsKept) {
  HardwareTierReport report;
  report.tier_id = "laptop_pico_edge";
  report.default_router_mode = "__dynamic_pico_mesh__";
  report.required_rungs = {"quarnex-pico"};
  report.escalation_chain = {"lan_mesh_doda", "zero_spend_cloud_router"};
  report.cpu_threads = 8;
  report.ram_gib = 16.0;
  report.available_ram_gib = 31.75;
  report.weights_dir = "/w";
  report.missing_rungs = {"quarnex-pico"};
  // Comparing the whole text pins the member order and keeps 16.0 from being shortened to 16.
  EXPECT_EQ(dump_compact(hardware_tier_report_json(report)),
            R"({"tier_id":"laptop_pico_edge","default_router_mode":"__dynamic_pico_mesh__",)"
            R"("required_rungs":["quarnex-pico"],"optional_hot_rungs":[],)"
            R"("escalation_chain":["lan_mesh_doda","zero_spend_cloud_router"],"cpu_threads":8,"ram_gib":16.0,)"
            R"("available_ram_gib":31.75,"weights_dir":"/w","ready":false,"present_rungs":[],)"
            R"("missing_rungs":["quarnex-pico"]})");
  // JSON has no NaN, so the member stays in place with the value null.
  report.ram_gib = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(dump_compact(hardware_tier_report_json(report)).find(R"("ram_gib":null)"), std::string::npos);
}

// Member order matters: store needs home, and the variable needs store. Destruction runs in
// reverse, so the App goes first, while its weights folder setting and temporary home still exist.
class TierCommandTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path store = home.root() / "weights";
  ScopedEnv weights{"QUARNEX_WEIGHTS_DIR", store.string()};
  App app;
  void SetUp() override { register_managed_states(app); }
  void TearDown() override { weights::set_manifest_for_testing(std::nullopt); }
};

TEST_F(TierCommandTest, StatusCommandReportsThisMachineAndCreatesTheStore) {
  auto reply = call(app, "quarnex_hardware_tier_status");
  ASSERT_TRUE(reply.ok) << reply.error();
  const auto& report = reply.value;
  EXPECT_EQ(report.begin().key(), "tier_id");
  EXPECT_EQ((--report.end()).key(), "missing_rungs");
  EXPECT_EQ(report.size(), 12u);
  EXPECT_GE(report["cpu_threads"].get<uint64_t>(), 1u);
  EXPECT_TRUE(report["ram_gib"].is_number_float());
  EXPECT_EQ(report["weights_dir"], store.string());
  EXPECT_TRUE(fs::is_directory(store / "blobs"));
  EXPECT_TRUE(fs::is_regular_file(store / "registry.json"));
  // Holds on any machine, because the fresh store contains no weights for whichever tier is
  // chosen.
  EXPECT_FALSE(report["ready"].get<bool>());
}

TEST_F(TierCommandTest, StatusCommandFailsWithTheRegistryText) {
  weights::set_manifest_for_testing(R"({"tiers":{}})");
  auto reply = call(app, "quarnex_hardware_tier_status");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error().rfind("missing tier ", 0), 0u) << reply.error();
}

TEST_F(TierCommandTest, TheAnnouncementEmitsTheReportOnceAndNothingWhenItFails) {
  std::vector<std::pair<std::string, ordered_json>> events;
  app.set_event_sink([&](const std::string& name, const ordered_json& payload) { events.emplace_back(name, payload); });
  announce_hardware_tier(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "quarnex-tier-ready");
  auto direct = hardware_tier_report();
  ASSERT_TRUE(direct);
  auto expected = hardware_tier_report_json(*direct);
  // Available memory can change between the two measurements, so it is removed from both sides
  // before comparing.
  events[0].second.erase("available_ram_gib");
  expected.erase("available_ram_gib");
  EXPECT_EQ(events[0].second.dump(), expected.dump());

  // A manifest that does not parse makes the report fail. The announcement then emits nothing, so
  // the count stays at 1.
  weights::set_manifest_for_testing("not json");
  announce_hardware_tier(app);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(TierCommandTest, TheSetUpHookStartsTheAnnouncementInTheBackground) {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> names;
  // The sink is called from background work, so names is changed only under the lock that the
  // waiting test also takes.
  app.set_event_sink([&](const std::string& name, const ordered_json&) {
    std::lock_guard guard(lock);
    names.push_back(name);
    arrived.notify_all();
  });
  auto start = SetupWorld::real().start_tasks;
  ASSERT_TRUE(start);
  start(app);
  // The MCP bootstrap runs beside it (no servers configured here); both end before the
  // application does.
  std::unique_lock guard(lock);
  // The predicate is checked before sleeping, so events that arrived before this wait still count.
  // The 20 seconds limit a hang rather than set a pace.
  ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(20), [&] { return names.size() == 2; }));
  // The two tasks may finish in either order; sorting makes the comparison independent of it.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mcp-ready", "quarnex-tier-ready"}));
}

}  // namespace
}  // namespace velto
