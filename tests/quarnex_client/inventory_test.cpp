/*
 * Runs the two inventory commands through the app's command layer against fake HTTP servers and
 * compares the JSON record they return. Each test pins LOCAL_INFERENCE_URL before the call, so the
 * command has one known address to ask. A runtime that is down, slow or talking nonsense must not
 * fail the command: the reply stays ok, and the trouble appears in the record's reachable, error
 * and models values.
 */
#include "quarnex_client/inventory.hpp"

#include <gtest/gtest.h>


#include "app/app_state.hpp"
#include "quarnex_client/local_runtime_fixture.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::call;
using testing::ScopedEnv;
using testing::TempHome;

// Iteration over ordered_json follows stored order, so comparing this list with kKeys checks the
// order of the keys as well as their presence.
std::vector<std::string> keys(const ordered_json& record) {
  std::vector<std::string> out;
  for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
  return out;
}

// "2024-05-01T10:20:30" with an optional fraction, then "+00:00".
bool is_rfc3339_utc(const std::string& stamp) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  // The 6 is the length of "+00:00". Checking the size first keeps every index of the loop below
  // inside the stamp.
  if (stamp.size() < shape.size() + 6 || !stamp.ends_with("+00:00")) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != shape[i]) return false;
  }
  // What lies between the seconds and the offset: for "2024-05-01T10:20:30.25+00:00", 28
  // characters long, this takes 28 - 19 - 6 = 3 characters, ".25".
  std::string fraction = stamp.substr(shape.size(), stamp.size() - shape.size() - 6);
  if (fraction.empty()) return true;
  // The size test rejects a lone dot with no digits after it.
  return fraction.size() > 1 && fraction[0] == '.' &&
         fraction.find_first_not_of("0123456789", 1) == std::string::npos;
}

const std::vector<std::string> kKeys = {"baseUrl", "checkedAt", "error", "models", "reachable", "schema"};

class Inventory : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv backend{"ZADORUZA_LOCAL_INFERENCE_BACKEND", std::nullopt};
  App app;
  void SetUp() override { register_managed_states(app); }
};

TEST_F(Inventory, QuarnexRecordsAnUnreachableRuntimeInsideTheRecord) {
  ScopedEnv pinned("LOCAL_INFERENCE_URL", testing::closed_url());
  auto reply = call(app, "quarnex_inventory");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(keys(reply.value), kKeys);
  // The Quarnex record names the default base even though another URL is pinned; the llama.cpp
  // record below names the pinned one.
  EXPECT_EQ(reply.value["baseUrl"], "http://127.0.0.1:11435");
  EXPECT_TRUE(is_rfc3339_utc(reply.value["checkedAt"].get<std::string>())) << reply.value["checkedAt"];
  EXPECT_FALSE(reply.value["reachable"].get<bool>());
  EXPECT_EQ(reply.value["models"], ordered_json::array());
  EXPECT_TRUE(reply.value["error"].is_string());
  EXPECT_EQ(reply.value["schema"], "zadoruza.quarnex_inventory.v1");
}

TEST_F(Inventory, QuarnexListsTheRuntimesModels) {
  FakeHttpServer runtime;
  ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
  runtime.on("GET", "/v1/models", Script::respond(200, R"({"data":[{"id":"a"},{"id":"b"}]})"));
  auto reply = call(app, "quarnex_inventory");
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value["reachable"].get<bool>());
  EXPECT_TRUE(reply.value["error"].is_null());
  // Only the identifiers survive, as plain strings, while llama.cpp keeps whole objects.
  EXPECT_EQ(reply.value["models"].dump(), R"(["a","b"])");
}

TEST_F(Inventory, LlamaCppCopiesTheModelObjectsAndKeepsTheBaseAsGiven) {
  FakeHttpServer server;
  ScopedEnv pinned("LOCAL_INFERENCE_URL", server.url("//"));
  server.on("GET", "/v1/models", Script::respond(200, R"({"data":[{"id":"m","owned_by":"me","n":1.5}]})"));
  auto reply = call(app, "llamacpp_inventory");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(keys(reply.value), kKeys);
  EXPECT_EQ(reply.value["baseUrl"], server.url("//"));
  // Converting to json drops the key order, so only the content of the copied objects is compared.
  EXPECT_EQ(json(reply.value["models"]), json::parse(R"([{"id":"m","owned_by":"me","n":1.5}])"));
  EXPECT_TRUE(reply.value["reachable"].get<bool>());
  EXPECT_TRUE(reply.value["error"].is_null());
  EXPECT_EQ(reply.value["schema"], "zadoruza.llamacpp_inventory.v1");
  ASSERT_EQ(server.requests().size(), 1u);
  // The trailing slashes stay in the reported base but must not reach the request path as
  // "///v1/models".
  EXPECT_EQ(server.requests()[0].target, "/v1/models");
}

// Body and status are judged separately: a 503 still hands over its "data", a 200 with an unusable
// body counts as reachable with an empty list and no error, and an explicit null "data" is copied
// as null.
TEST_F(Inventory, LlamaCppReportsStatusBodyAndSilence) {
  struct Case {
    Script script;
    bool reachable;
    const char* models;
    const char* error;  // null: JSON null; "*": any text
  } cases[] = {
      {Script::respond(503, R"({"data":["warming"]})"), false, R"(["warming"])", "503 Service Unavailable"},
      {Script::respond(200, "not json"), true, "[]", nullptr},
      {Script::respond(200, R"({"models":[]})"), true, "[]", nullptr},
      {Script::respond(200, R"({"data":null})"), true, "null", nullptr},
      {Script::never_answer(), false, "[]", "*"},
  };
  for (auto& c : cases) {
    FakeHttpServer server;
    ScopedEnv pinned("LOCAL_INFERENCE_URL", server.url());
    server.otherwise(c.script);
    auto reply = call(app, "llamacpp_inventory");
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value["reachable"].get<bool>(), c.reachable);
    EXPECT_EQ(reply.value["models"].dump(), c.models);
    if (c.error == nullptr) {
      EXPECT_TRUE(reply.value["error"].is_null());
    } else if (std::string(c.error) == "*") {
      // The "*" case still has to mention the timeout, so this round lasts as long as the client
      // is willing to wait.
      EXPECT_NE(reply.value["error"].get<std::string>().find("timed out"), std::string::npos) << reply.value["error"];
    } else {
      EXPECT_EQ(reply.value["error"], c.error);
    }
  }
}

}  // namespace
}  // namespace velto
