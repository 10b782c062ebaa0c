/*
 * Checks how list_local_models walks the candidates in two passes: first /v1/models on each of
 * them, then /api/tags if no OpenAI list was usable. The fixture announces two fake servers
 * through port files, so first is asked before second. Besides the names returned, the tests
 * compare the requests each server saw, which shows where the search stopped. An Ollama backend
 * setting skips the first pass.
 */
#include "quarnex_client/model_list.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "quarnex_client/local_runtime_fixture.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::ScopedEnv;
using testing::TwoRuntimes;
using Names = std::vector<std::string>;

// A default address on purpose: any other configured URL would be used alone, and the two
// announced servers would not be asked.
const char* kDefault = "http://127.0.0.1:11435";

class ModelList : public TwoRuntimes {};

// An empty list is not an answer in the first pass, so second is asked too. Its two names end the
// search before any /api/tags request.
TEST_F(ModelList, AnEmptyOpenAiListSendsTheSearchOnToTheNextCandidate) {
  first.on("GET", "/v1/models", Script::respond(200, R"({"data":[]})"));
  second.on("GET", "/v1/models", Script::respond(200, R"({"object":"list","data":[{"id":"m1"},{"id":"m2"}]})"));
  auto models = list_local_models(kDefault);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (Names{"m1", "m2"}));
  EXPECT_EQ(seen(first), Names{"GET /v1/models"});
  EXPECT_EQ(seen(second), Names{"GET /v1/models"});
}

TEST_F(ModelList, OnlyObjectsWithTextIdentifiersCount) {
  // Entries with no id, with a numeric id or that are no objects are skipped one by one; they do
  // not spoil the rest of the list.
  first.on("GET", "/v1/models",
           Script::respond(200, R"({"data":[{"id":"a"},{"name":"b"},{"id":5},"x",null,{"id":"c"}]})"));
  auto models = list_local_models(kDefault);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (Names{"a", "c"}));
}

TEST_F(ModelList, TheOllamaListAnswersWhenNoOpenAiListDoes) {
  first.on("GET", "/v1/models", Script::respond(404, "no"));
  // A "data" value that is no array is treated like a missing list, not as an error.
  second.on("GET", "/v1/models", Script::respond(200, R"({"data":"not a list"})"));
  first.on("GET", "/api/tags", Script::respond(200, R"({"models":[{"name":"x:latest","size":1},{"model":"y"}]})"));
  auto models = list_local_models(kDefault);
  ASSERT_TRUE(models) << models.error();
  // The entry that has "model" but no "name" is left out.
  EXPECT_EQ(*models, Names{"x:latest"});
  EXPECT_TRUE(seen(second) == Names{"GET /v1/models"});
}

// The second pass is less strict than the first: a 200 without any "models" is a valid empty
// result, and second is not asked for its tags.
TEST_F(ModelList, TheFirstOllamaReplyEndsTheSearchEvenWhenEmpty) {
  for (auto* server : {&first, &second}) server->on("GET", "/v1/models", Script::respond(500, "down"));
  first.on("GET", "/api/tags", Script::respond(200, "{}"));
  second.on("GET", "/api/tags", Script::respond(200, R"({"models":[{"name":"later"}]})"));
  auto models = list_local_models(kDefault);
  ASSERT_TRUE(models) << models.error();
  EXPECT_TRUE(models->empty());
  EXPECT_EQ(seen(second), Names{"GET /v1/models"});
}

// A failing status sends the search on, but a 200 whose body does not parse stops it at once. The
// single request shows that /api/tags was not tried afterwards.
TEST_F(ModelList, ABodyThatIsNotJsonEndsTheSearchWithTheParseError) {
  for (const char* body : {"<html>", "", "{\"data\": [", "\xff\xfe"}) {
    FakeHttpServer runtime;
    ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
    runtime.on("GET", "/v1/models", Script::respond(200, body));
    auto models = list_local_models(kDefault);
    ASSERT_FALSE(models) << body;
    EXPECT_EQ(models.error().rfind("error decoding response body: ", 0), 0u) << models.error();
    EXPECT_EQ(runtime.requests().size(), 1u) << body;
  }
}

TEST_F(ModelList, EveryOllamaListFailingGivesTheLastStatus) {
  // No routes are registered, so both lists get a 404; the message reports the one from /api/tags.
  FakeHttpServer runtime;
  ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
  auto models = list_local_models(kDefault);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error(), "Quarnex /api/tags failed (404 Not Found)");
}

TEST_F(ModelList, AnUnreachableRuntimeGivesTheTransportError) {
  ScopedEnv pinned("LOCAL_INFERENCE_URL", testing::closed_url());
  auto models = list_local_models(kDefault);
  ASSERT_FALSE(models);
  // Only a fragment is compared, because the rest of the text belongs to the transport.
  EXPECT_NE(models.error().find("connect"), std::string::npos) << models.error();
}

TEST_F(ModelList, TheForcedOllamaBackendNeverAsksTheOpenAiList) {
  ScopedEnv forced("ZADORUZA_LOCAL_INFERENCE_BACKEND", " Force-Ollama ");
  first.on("GET", "/api/tags", Script::respond(200, R"({"models":[{"name":"llama3"}]})"));
  auto models = list_local_models(kDefault);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, Names{"llama3"});
  EXPECT_EQ(seen(first), Names{"GET /api/tags"});
}

// The command takes no base URL; it uses the one in the app's settings, which must leave the port
// files in play for first to be reached.
TEST_F(ModelList, TheCommandListsForTheConfiguredBase) {
  App app;
  register_managed_states(app);
  first.on("GET", "/v1/models", Script::respond(200, R"({"data":[{"id":"qwen"}]})"));
  auto reply = testing::call(app, "list_models");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value.dump(), R"(["qwen"])");
}

}  // namespace
}  // namespace velto
