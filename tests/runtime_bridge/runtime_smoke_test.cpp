/*
 * Checks that zadoruza_runtime_smoke gathers several status sections into one object, and which of
 * them can make the whole call fail. The tests use the FabricTest fixture under another name: they
 * set the fabric's answer or point its port elsewhere, write the mirror store's file, then make
 * the call and look at the sections.
 */
#include "runtime_bridge/runtime_smoke.hpp"

#include "fakes/tcp_listener.hpp"
#include "runtime_bridge/fabric_fixture.hpp"

namespace velto {
namespace {

using RuntimeSmokeTest = FabricTest;

TEST_F(RuntimeSmokeTest, GathersTheFabricTheMirrorStoreAndTheControlPlane) {
  // queueDepth from this body is expected inside goFabric, next to the reachable flag.
  answer("GET", "/health", R"({"queueDepth":4})");
  testing::write_text(home.data_folder() / "work_package_artifact_mirrors.json", R"({"records":[{"id":1}]})");
  auto reply = call("zadoruza_runtime_smoke");
  ASSERT_TRUE(reply.ok) << reply.error();
  // The full key list is compared in order, so a section that is added, renamed or moved fails
  // here.
  std::vector<std::string> keys;
  for (const auto& item : reply.value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"artifactMirrors", "checkedAt", "goFabric", "holmvaneControlPlane",
                                            "schema", "skillRag"}));
  EXPECT_EQ(reply.value["schema"], "zadoruza.runtime_smoke.v1");
  EXPECT_EQ(reply.value["goFabric"]["reachable"], true);
  EXPECT_EQ(reply.value["goFabric"]["queueDepth"], 4);
  EXPECT_EQ(reply.value["artifactMirrors"]["records"], ordered_json::parse(R"([{"id":1}])"));
  EXPECT_EQ(reply.value["holmvaneControlPlane"]["schema"], "zadoruza.holmvane_control_plane_status.v1");
  EXPECT_EQ(reply.value["skillRag"].dump(),
            R"({"activeSkillContexts":"frontend localStorage","schema":"zadoruza.skill_rag_smoke.v1"})");
  // Taken first, so never later than the mirror store's own stamp.
  EXPECT_LE(reply.value["checkedAt"].get<std::string>().substr(0, 19),
            reply.value["artifactMirrors"]["updatedAt"].get<std::string>().substr(0, 19));
}

TEST_F(RuntimeSmokeTest, OnlyTheMirrorStoreCanFailIt) {
  // Supplies a port where the fabric cannot be reached; the failure must stay inside goFabric as
  // an error text.
  testing::TcpListener down(0, false);
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(down.port()));
  auto reply = call("zadoruza_runtime_smoke");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["goFabric"]["reachable"], false);
  EXPECT_FALSE(reply.value["goFabric"]["error"].get<std::string>().empty());
  // No mirror file has been written in this test yet, and that reads as an empty list and not as a
  // failure.
  EXPECT_EQ(reply.value["artifactMirrors"]["records"], ordered_json::array());

  // Unlike a missing file, one that does not parse fails the whole command with the JSON parser's
  // own message.
  testing::write_text(home.data_folder() / "work_package_artifact_mirrors.json", "{broken");
  auto broken = call("zadoruza_runtime_smoke");
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error")) << broken.error();
}

}  // namespace
}  // namespace velto
