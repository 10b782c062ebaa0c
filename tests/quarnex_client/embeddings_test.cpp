/*
 * Checks `local_embed`, which turns a batch of texts into one vector per text through a local
 * runtime's HTTP interface. The fake servers `first` and `second` act as candidates, and tests
 * that need a single one point LOCAL_INFERENCE_URL at their own server. `/v1/embeddings` is asked
 * first and `/api/embed` is the fallback when no candidate answers there. A success reply that
 * cannot be decoded, or that has the wrong number of vectors, ends the batch instead of moving on.
 */
#include "quarnex_client/embeddings.hpp"

#include <gtest/gtest.h>

#include "quarnex_client/local_runtime_fixture.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::ScopedEnv;
using testing::TwoRuntimes;
using Names = std::vector<std::string>;
using Vectors = std::vector<Embedding>;

const char* kDefault = "http://127.0.0.1:11435";
const std::string kModel = "nomic-embed-text";

class Embeddings : public TwoRuntimes {};

TEST_F(Embeddings, VectorsComeInReplyOrderFromOneRequestWithEveryText) {
  first.on("POST", "/v1/embeddings",
           Script::respond(200, R"({"object":"list","data":[{"index":2,"embedding":[0.5,1]},)"
                                R"({"index":0,"embedding":[2.25]},{"index":1,"embedding":[]}],"usage":{}})"));
  // The reply's `index` values run 2, 0, 1, yet the vectors are expected as they stand in the
  // list: `index` is not used for sorting. An empty vector is accepted too.
  auto vectors = local_embed(kDefault, kModel, {"a", "b\n\"c\"", "é"});
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ(*vectors, (Vectors{{0.5f, 1.0f}, {2.25f}, {}}));
  auto requests = first.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Members come in byte order and the accented letter is sent as plain UTF-8, not as an escape.
  EXPECT_EQ(requests[0].body, R"({"input":["a","b\n\"c\"","é"],"model":"nomic-embed-text"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST_F(Embeddings, NoTextsMeansNoRequest) {
  auto vectors = local_embed(kDefault, kModel, {});
  ASSERT_TRUE(vectors);
  EXPECT_TRUE(vectors->empty());
  // An empty batch succeeds without any network traffic, so it works even when no runtime is up.
  EXPECT_TRUE(first.requests().empty());
}

TEST_F(Embeddings, TheForcedOllamaBackendSkipsTheOpenAiEndpoint) {
  ScopedEnv forced("ZADORUZA_LOCAL_INFERENCE_BACKEND", "ollama");
  first.on("POST", "/api/embed", Script::respond(200, R"({"model":"m","embeddings":[[1,2]]})"));
  auto vectors = local_embed(kDefault, kModel, {"a"});
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ(*vectors, (Vectors{{1, 2}}));
  // One entry in the list proves that `/v1/embeddings` was not even tried.
  EXPECT_EQ(seen(first), Names{"POST /api/embed"});
}

TEST_F(Embeddings, ARefusingCandidateIsPassedOverSilently) {
  // Makes the first candidate a port that refuses connections. `substr(17)` cuts the scheme, host
  // and colon, 7 + 9 + 1 characters, and leaves the port number.
  testing::write_text(home.root() / "ports" / "brisel-control.json",
                      R"({"port":)" + testing::closed_url().substr(17) + "}");
  second.on("POST", "/v1/embeddings", Script::respond(200, R"({"data":[{"embedding":[3]}]})"));
  auto vectors = local_embed(kDefault, kModel, {"a"});
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ(*vectors, (Vectors{{3}}));
  EXPECT_EQ(seen(second), Names{"POST /v1/embeddings"});
}

// A null `error` means that only the prefix is checked, because the rest is the JSON parser's own
// wording. `[1,2]` parses but is no object, so it is reported as lacking `data`.
TEST_F(Embeddings, AnUndecodableSuccessReplyFailsAtOnce) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"object":"list"})", "error decoding response body: missing field `data`"},
      {R"({"data":{}})", "error decoding response body: `data` is not a list"},
      {R"({"data":[{"index":0}]})", "error decoding response body: missing field `embedding` in data[0]"},
      {R"({"data":[{"embedding":[1,"2"]}]})",
       "error decoding response body: data[0].embedding holds a value that is not a number"},
      {R"({"data":[{"embedding":null}]})", "error decoding response body: data[0].embedding is not a list of numbers"},
      {"not json", nullptr},
      {"[1,2]", "error decoding response body: missing field `data`"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the request count below starts at zero.
    FakeHttpServer runtime;
    ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
    runtime.on("POST", "/v1/embeddings", Script::respond(200, c.body));
    // This endpoint would give a valid vector, so falling back to it would turn the expected
    // failure into a success.
    runtime.on("POST", "/api/embed", Script::respond(200, R"({"embeddings":[[1]]})"));
    auto vectors = local_embed(kDefault, kModel, {"a"});
    ASSERT_FALSE(vectors) << c.body;
    if (c.error) {
      EXPECT_EQ(vectors.error(), c.error);
    } else {
      EXPECT_EQ(vectors.error().rfind("error decoding response body: ", 0), 0u) << vectors.error();
    }
    EXPECT_EQ(runtime.requests().size(), 1u) << c.body;
  }
}

TEST_F(Embeddings, TheOllamaEndpointAnswersWhenNoOpenAiEndpointDoes) {
  // Both candidates must refuse here before `/api/embed` gets its turn.
  for (auto* server : {&first, &second}) server->on("POST", "/v1/embeddings", Script::respond(404, "no"));
  first.on("POST", "/api/embed", Script::respond(200, R"({"embeddings":[[0.1,0.2],[0.3,0.4]]})"));
  auto vectors = local_embed(kDefault, kModel, {"a", "b"});
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ(*vectors, (Vectors{{0.1f, 0.2f}, {0.3f, 0.4f}}));
}

TEST_F(Embeddings, AVectorCountThatDiffersFromTheTextsFailsTheBatch) {
  FakeHttpServer runtime;
  ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
  runtime.on("POST", "/v1/embeddings", Script::respond(200, R"({"data":[{"embedding":[1]}]})"));
  auto fewer = local_embed(kDefault, kModel, {"a", "b"});
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error(), "Quarnex embed returned 1 vectors for 2 texts");

  // Takes over from the 200 reply set above, so this call goes on to `/api/embed`.
  runtime.on("POST", "/v1/embeddings", Script::respond(404, ""));
  // A missing `embeddings` list counts as zero vectors, whereas a missing `data` list is a
  // decoding error.
  runtime.on("POST", "/api/embed", Script::respond(200, "{}"));
  auto none = local_embed(kDefault, kModel, {"a"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Quarnex embed returned 0 vectors for 1 texts");
}

TEST_F(Embeddings, TheLastOllamaFailureIsReported) {
  FakeHttpServer runtime;
  ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
  runtime.on("POST", "/api/embed", Script::respond(500, "model not found"));
  auto vectors = local_embed(kDefault, kModel, {"a"});
  ASSERT_FALSE(vectors);
  EXPECT_EQ(vectors.error(), "Quarnex embed failed (500 Internal Server Error): model not found");

  // 599 has no standard reason phrase, so a fixed text fills its place, and the empty body leaves
  // the message ending in a space.
  runtime.on("POST", "/api/embed", Script::respond(599, ""));
  EXPECT_EQ(local_embed(kDefault, kModel, {"a"}).error(), "Quarnex embed failed (599 <unknown status code>): ");
}

TEST_F(Embeddings, ANowhereReachableRuntimeGivesTheLastTransportError) {
  std::string url = testing::closed_url();
  ScopedEnv pinned("LOCAL_INFERENCE_URL", url);
  auto vectors = local_embed(kDefault, kModel, {"a"});
  ASSERT_FALSE(vectors);
  // The port is compared because it shows which address failed, whatever else the transport's
  // message says.
  EXPECT_NE(vectors.error().find("port " + url.substr(17)), std::string::npos) << vectors.error();
}

TEST_F(Embeddings, AHugeReplyIsReadWholeAndOutOfRangeFiguresBecomeInfinite) {
  FakeHttpServer runtime;
  ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
  // 1e300 fits a double but is far beyond the float maximum of about 3.4e38, so it becomes
  // infinite with its sign kept.
  std::string body = R"({"data":[{"embedding":[1e300,-1e300)";
  // A million items of 5 bytes make about 5 MB, large but under the 9 MiB allowed for one text.
  // With the two figures above, the vector has 1000002 entries.
  for (int i = 0; i < 1000000; ++i) body += ",0.25";
  body += "]}]}";
  runtime.on("POST", "/v1/embeddings", Script::respond(200, body));
  auto vectors = local_embed(kDefault, kModel, {"a"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->at(0).size(), 1000002u);
  EXPECT_TRUE(std::isinf(vectors->at(0)[0]) && vectors->at(0)[0] > 0);
  EXPECT_TRUE(std::isinf(vectors->at(0)[1]) && vectors->at(0)[1] < 0);
  EXPECT_EQ(vectors->at(0)[2], 0.25f);
}

// A runtime that answers with an endless reply: the batch fails once the reply outgrows what
// its texts can need, which grows with the batch.
TEST_F(Embeddings, AReplyLongerThanTheBatchCanNeedIsRefused) {
  FakeHttpServer runtime;
  ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
  Script endless = Script::head(200, std::nullopt);
  // Spaces are legal between JSON tokens, so the 64 MiB of padding is refused for its length and
  // not for its syntax.
  endless.send(R"({"data":[{"embedding":[0.25)").send_repeated(std::string(1024 * 1024, ' '), 64);
  runtime.on("POST", "/v1/embeddings", endless);
  // Both limits fit 8 MiB plus 1 MiB for each text: 8 + 1 = 9 and 8 + 4 = 12.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a"}, "error reading response body: reply body exceeds 9 MiB"},
      {{"a", "b", "c", "d"}, "error reading response body: reply body exceeds 12 MiB"},
  };
  for (const auto& [texts, error] : cases) EXPECT_EQ(local_embed(kDefault, kModel, texts).error(), error);
  EXPECT_EQ(runtime.requests().size(), 2u);  // refused at once: no other endpoint is tried
}

}  // namespace
}  // namespace velto
