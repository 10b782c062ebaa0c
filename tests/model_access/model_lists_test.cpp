/*
 * Checks how a provider's model names are fetched and how failures are worded, with a local fake
 * HTTP server in the vendor's place. Anthropic and Gemini are sent to it through the test hosts,
 * the other kinds through their chat URL variable, from which the models URL is derived. The
 * earlier tests call list_provider_models directly with a config. The last two go through the app
 * command, which also uses keys saved in settings and turns to the local runtime for unknown
 * names. A reply has to be scripted before the call that fetches it.
 */
#include "model_access/model_lists.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::ScopedEnv;
using testing::TempHome;
using Names = std::vector<std::string>;

class ProviderModels : public ::testing::Test {
 protected:
  TempHome home;
  FakeHttpServer vendor;
  AppConfig config;
  void SetUp() override { set_model_list_hosts_for_tests(vendor.url(), vendor.url()); }
  // The hosts are set by a free function and not on an object of the fixture, so they have to be
  // cleared here, or later tests would still be directed to a server that is gone.
  void TearDown() override { set_model_list_hosts_for_tests(std::nullopt, std::nullopt); }
};

TEST_F(ProviderModels, AnthropicIsAskedWithItsKeyAndVersionHeaders) {
  config.anthropic_key = "sk-ant";
  // The entry without an id is skipped, so three entries give two names.
  vendor.on("GET", "/v1/models", Script::respond(200, R"({"data":[{"id":"claude-a"},{"type":"model"},{"id":"b"}]})"));
  // The spaces and the capital check that provider_kind trims the name and ignores its case, and
  // that claude selects the Anthropic kind.
  auto models = list_provider_models(provider_kind(" Claude "), config);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (Names{"claude-a", "b"}));
  auto request = vendor.requests().at(0);
  EXPECT_EQ(request.target, "/v1/models");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(request.header("authorization"));
}

TEST_F(ProviderModels, GeminiNamesLoseTheirModelsPrefix) {
  config.gemini_key = "g-key";
  // This base must have no effect on listing models: the request still has to arrive at the vendor
  // set by the fixture.
  ScopedEnv override_ignored("ZADORUZA_GEMINI_BASE", "http://127.0.0.1:9/never");
  // Only a leading models/ is cut off, so tunedModels/x stays whole, and the entry without a name
  // is dropped.
  vendor.on("GET", "/v1beta/models",
            Script::respond(200, R"({"models":[{"name":"models/gemini-2.5-pro"},{"name":"tunedModels/x"},{}]})"));
  auto models = list_provider_models(ProviderKind::gemini, config);
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (Names{"gemini-2.5-pro", "tunedModels/x"}));
  EXPECT_EQ(vendor.requests().at(0).header("x-goog-api-key"), "g-key");
  // The target has no query string, so the key travels in the header alone.
  EXPECT_EQ(vendor.requests().at(0).target, "/v1beta/models");
}

TEST_F(ProviderModels, MissingKeysFailBeforeAnythingIsSent) {
  struct Case {
    ProviderKind kind;
    const char* error;
  } cases[] = {
      {ProviderKind::anthropic, "ANTHROPIC_API_KEY not set"},
      {ProviderKind::gemini, "GEMINI_API_KEY not set"},
      {ProviderKind::openai, "OpenAI API key not set — export it before launching ZadorUZA."},
      {ProviderKind::groq, "Groq API key not set — export it before launching ZadorUZA."},
      {ProviderKind::openrouter, "OpenRouter API key not set — export it before launching ZadorUZA."},
  };
  for (const auto& c : cases) EXPECT_EQ(list_provider_models(c.kind, config).error(), c.error);
  EXPECT_TRUE(vendor.requests().empty());
}

TEST_F(ProviderModels, ChatUrlKindsAskTheirModelsPath) {
  ScopedEnv lmstudio("ZADORUZA_LMSTUDIO_URL", vendor.url("/v1/chat/completions"));
  // The models URL is the chat URL with its chat/completions ending replaced by models. What comes
  // before is kept, so /openai/v1/chat/completions leads to /openai/v1/models.
  ScopedEnv groq("ZADORUZA_GROQ_URL", vendor.url("/openai/v1/chat/completions"));
  vendor.on("GET", "/v1/models", Script::respond(200, R"({"data":[{"id":"local-a"}]})"));
  vendor.on("GET", "/openai/v1/models", Script::respond(200, R"({"data":[{"id":"llama"}]})"));
  config.groq_key = "gk";
  EXPECT_EQ(*list_provider_models(ProviderKind::lmstudio, config), Names{"local-a"});
  EXPECT_EQ(*list_provider_models(ProviderKind::groq, config), Names{"llama"});
  auto requests = vendor.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The config has no key for LM Studio, and then the header is left out altogether, not sent
  // empty.
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(requests[1].target, "/openai/v1/models");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer gk");
}

TEST_F(ProviderModels, FailuresNameTheProviderStatusOrParseError) {
  ScopedEnv openai("ZADORUZA_OPENAI_URL", vendor.url("/v1/chat/completions"));
  config.openai_key = "sk-secret";
  // The body repeats the key on purpose. The expected error is made of the status and the URL
  // only, so nothing from the body gets into it.
  vendor.on("GET", "/v1/models", Script::respond(401, R"({"error":"bad key sk-secret"})"));
  EXPECT_EQ(list_provider_models(ProviderKind::openai, config).error(),
            "HTTP status client error (401 Unauthorized) for url (" + vendor.url("/v1/models") + ")");
  vendor.on("GET", "/v1/models", Script::respond(502, ""));
  EXPECT_EQ(list_provider_models(ProviderKind::openai, config).error(),
            "HTTP status server error (502 Bad Gateway) for url (" + vendor.url("/v1/models") + ")");
  vendor.on("GET", "/v1/models", Script::respond(200, "<html>"));
  // rfind with position 0 can match only at the start, which makes this a prefix test. The
  // parser's own wording after the prefix is left open.
  EXPECT_EQ(list_provider_models(ProviderKind::openai, config).error().rfind("error decoding response body: ", 0), 0u);
  vendor.on("GET", "/v1/models", Script::respond(200, R"({"data":7})"));
  // A data field that is not an array gives an empty list and not an error.
  EXPECT_TRUE(list_provider_models(ProviderKind::openai, config)->empty());
  // A list far longer than any provider's is refused, not held.
  Script endless = Script::head(200, std::nullopt);
  // Offers 64 chunks of 1 MiB after a valid beginning of JSON, far beyond the limit of 8 MiB, so
  // that the size is what ends the read and not a parse error.
  endless.send(R"({"data":[)").send_repeated(std::string(1024 * 1024, ' '), 64);
  vendor.on("GET", "/v1/models", endless);
  EXPECT_EQ(list_provider_models(ProviderKind::openai, config).error(),
            "error reading response body: reply body exceeds 8 MiB");
}

TEST_F(ProviderModels, AnUnreachableProviderIsNamedWithItsUrl) {
  std::string closed;
  {
    // Lives only long enough to supply a URL. Once the scope ends nothing is listening there, and
    // the connection fails.
    FakeHttpServer gone;
    closed = gone.url();
  }
  ScopedEnv lmstudio("ZADORUZA_LMSTUDIO_URL", closed + "/v1/chat/completions");
  auto models = list_provider_models(ProviderKind::lmstudio, config);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().rfind("Cannot reach LM Studio at " + closed + "/v1/models: ", 0), 0u) << models.error();

  // For a provider with a fixed host the message leaves out the URL, unlike the LM Studio message
  // above.
  set_model_list_hosts_for_tests(closed, closed);
  config.anthropic_key = "k";
  EXPECT_EQ(list_provider_models(ProviderKind::anthropic, config).error().rfind("Cannot reach Anthropic: ", 0), 0u);
}

TEST_F(ProviderModels, AKeyIsNeverSentOverPlainHttpToAnotherHost) {
  ScopedEnv mistral("ZADORUZA_MISTRAL_URL", "http://mistral.example/v1/chat/completions");
  config.mistral_key = "mk-secret";
  auto models = list_provider_models(ProviderKind::mistral, config);
  ASSERT_FALSE(models);
  // The refusal is worded like a failed connection, with the derived models URL. The check after
  // it makes sure the key is not quoted in the message.
  EXPECT_EQ(models.error().rfind("Cannot reach Mistral at http://mistral.example/v1/models: ", 0), 0u)
      << models.error();
  EXPECT_EQ(models.error().find("mk-secret"), std::string::npos);
}

TEST_F(ProviderModels, AProviderThatNeverAnswersIsCutOffAfterTwentySeconds) {
  // The fake stays silent, so this test lasts as long as the client's own time limit. Running out
  // of time is reported in the same form as a failed connection.
  vendor.on("GET", "/v1/models", Script::never_answer());
  ScopedEnv localai("ZADORUZA_LOCALAI_URL", vendor.url("/v1/chat/completions"));
  auto models = list_provider_models(ProviderKind::localai, config);
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().rfind("Cannot reach LocalAI at " + vendor.url("/v1/models") + ": ", 0), 0u)
      << models.error();
}

// A key typed in Settings serves the model picker as it serves runs: before the configured
// key, and whatever header the vendor takes it in.
TEST_F(ProviderModels, TheCommandAsksWithTheKeySavedInSettings) {
  ScopedEnv openai("ZADORUZA_OPENAI_URL", vendor.url("/openai/v1/chat/completions"));
  // Keys from the machine's environment are removed before the app's states are registered, so
  // that the first listing of each provider fails and the later success can only come from the
  // saved key.
  ScopedEnv no_openai_key("OPENAI_API_KEY", std::nullopt);
  ScopedEnv no_anthropic_key("ANTHROPIC_API_KEY", std::nullopt);
  ScopedEnv no_gemini_key("GEMINI_API_KEY", std::nullopt);
  ScopedEnv no_google_key("GOOGLE_API_KEY", std::nullopt);
  struct Case {
    const char* provider;
    const char* path;
    const char* header;
    const char* value;
  } cases[] = {
      {"openai", "/openai/v1/models", "authorization", "Bearer sk-saved-openai"},
      {"anthropic", "/v1/models", "x-api-key", "sk-saved-anthropic"},
      {"gemini", "/v1beta/models", "x-goog-api-key", "sk-saved-gemini"},
  };
  App app;
  register_managed_states(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // The vendor lists its models only to the saved key.
    vendor.on("GET", c.path, [&c](const fakes::RecordedRequest& request) {
      bool saved = request.header(c.header) == c.value;
      // One body serves both reply shapes: OpenAI and Anthropic read the ids under data, Gemini
      // the names under models, and each of them ends up with m1.
      return Script::respond(saved ? 200 : 401, R"({"data":[{"id":"m1"}],"models":[{"name":"models/m1"}]})");
    });
    auto before = testing::call(app, "list_provider_models", json{{"provider", c.provider}});
    EXPECT_FALSE(before.ok);
    // Takes the bare key out of the expected header value by starting at "sk-", which drops the
    // leading "Bearer " in the OpenAI case and changes nothing in the other two.
    std::string secret = std::string(c.value).substr(std::string(c.value).find("sk-"));
    auto saved = testing::call(app, "save_provider_secret",
                               json{{"provider", c.provider}, {"account", "default"}, {"secret", secret}});
    ASSERT_TRUE(saved.ok) << saved.error();
    auto listed = testing::call(app, "list_provider_models", json{{"provider", c.provider}});
    ASSERT_TRUE(listed.ok) << listed.error();
    EXPECT_EQ(listed.value.dump(), R"(["m1"])");
  }
  // The saved key goes before a configured one.
  auto state = app.states().get<AppState>();
  {
    // The configured key is written under the config lock, which is released before the command
    // runs and needs the config itself.
    std::lock_guard guard(state->config_lock);
    state->config.openai_key = "sk-configured";
  }
  // The vendor's handler still answers 401 to any other key, so success here already shows that
  // the saved key was used.
  EXPECT_TRUE(testing::call(app, "list_provider_models", json{{"provider", "openai"}}).ok);
  EXPECT_EQ(vendor.requests().back().header("authorization"), "Bearer sk-saved-openai");
}

TEST_F(ProviderModels, TheCommandListsTheLocalRuntimeForUnknownNames) {
  FakeHttpServer runtime;
  // Points the local runtime at a second fake, apart from the vendor, so that an answer of "local"
  // shows which server was asked.
  ScopedEnv pinned("LOCAL_INFERENCE_URL", runtime.url());
  runtime.on("GET", "/v1/models", Script::respond(200, R"({"data":[{"id":"local"}]})"));
  App app;
  register_managed_states(app);
  for (const char* name : {"", "something-else"}) {
    auto reply = testing::call(app, "list_provider_models", json{{"provider", name}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value.dump(), R"(["local"])");
  }
  // An empty provider name is a valid request, but a missing one is refused as an invalid
  // argument.
  auto missing = testing::call(app, "list_provider_models", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(),
            "invalid args `provider` for command `list_provider_models`: command list_provider_models missing "
            "required key provider");
}

}  // namespace
}  // namespace velto
