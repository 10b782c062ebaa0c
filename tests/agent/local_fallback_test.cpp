// The local fallback chain: which backend, which endpoint, the notices in the stream and
// the errors when every local attempt fails.
#include "agent/local_fallback.hpp"

#include <gtest/gtest.h>

#include "agent/model_fakes.hpp"
#include "app/app.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::EventRecorder;
using testing::FakeCall;
using testing::ScopedEnv;
using testing::Script;

struct BackendCase {
  // No value means that the variable is unset during the test.
  std::optional<std::string> value;
  LocalBackend backend;
};

class FallbackBackend : public ::testing::TestWithParam<BackendCase> {};

TEST_P(FallbackBackend, IsReadTrimmedAndCaseBlind) {
  ScopedEnv backend("ZADORUZA_LOCAL_INFERENCE_BACKEND", GetParam().value);
  EXPECT_EQ(local_fallback_backend(), GetParam().backend);
}

// An unknown name such as "vllm" gives the same chain as an unset variable and is not an error.
// Several spellings lead to one backend.
INSTANTIATE_TEST_SUITE_P(Values, FallbackBackend,
                         ::testing::Values(BackendCase{std::nullopt, LocalBackend::auto_chain},
                                           BackendCase{" LLAMA.CPP ", LocalBackend::llamacpp},
                                           BackendCase{"llama-cpp", LocalBackend::llamacpp},
                                           BackendCase{"Ollama-Local", LocalBackend::quarnex},
                                           BackendCase{"quarnex", LocalBackend::quarnex},
                                           BackendCase{"vllm", LocalBackend::auto_chain}));

// The three blocks cover no setting, a base with a trailing slash and an address that already has
// the full path. Each override ends with its block, so the next one starts from the original
// environment.
TEST(FallbackEndpoint, GetsTheChatPathOnce) {
  {
    ScopedEnv url("LOCAL_INFERENCE_URL", std::nullopt);
    EXPECT_EQ(llamacpp_fallback_url(), "http://127.0.0.1:11434/v1/chat/completions");
  }
  {
    ScopedEnv url("LOCAL_INFERENCE_URL", "http://127.0.0.1:8080/");
    EXPECT_EQ(llamacpp_fallback_url(), "http://127.0.0.1:8080/v1/chat/completions");
  }
  {
    ScopedEnv url("LOCAL_INFERENCE_URL", "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(llamacpp_fallback_url(), "http://127.0.0.1:9/v1/chat/completions");
  }
}

// Sets up one fake server for each place a request could go, so a test can prove from the recorded
// requests which was called and which was left alone. Members are initialised in the order they
// are declared: llama must stand before llama_url, which asks it for its address, and app before
// events, which is built on it.
class LocalFallback : public ::testing::Test {
 protected:
  fakes::FakeHttpServer llama;
  fakes::FakeHttpServer runtime;
  fakes::FakeHttpServer gemini;
  App app;
  EventRecorder events{app};
  ScopedEnv llama_url{"LOCAL_INFERENCE_URL", llama.url()};
  // Both model variables are cleared so that settings on the machine running the tests cannot
  // change the model that is sent. A test that needs one sets it again locally, and that inner
  // override ends first.
  ScopedEnv llama_model{"LLAMA_CPP_MODEL", std::nullopt};
  ScopedEnv fallback_model{"ZADORUZA_LOCAL_FALLBACK_MODEL", std::nullopt};
  std::vector<AgentMessage> messages = {SystemMessage{"sys"}, UserMessage{"task", {}}};
  std::vector<json> tools = {{{"name", "read_file"}, {"description", "d"}, {"parameters", {{"type", "object"}}}}};

  // Describes the provider turn that has already failed. Its model, key and base are recognisable
  // values, so a test can tell if one of them slips into a local request. The base points at the
  // gemini server whatever the kind.
  ChatTurnRequest request(ProviderKind kind) {
    ChatTurnRequest out;
    out.app = &app;
    out.id = "r";
    out.kind = kind;
    out.model = "cloud-model";
    out.api_key = "cloud-key";
    out.base_url = gemini.url("/models");
    out.messages = messages;
    out.tools = tools;
    out.cancel = CancellationToken::make();
    return out;
  }

  // Joins the tokens in the order they were sent. Notices and the model's answer travel through
  // the same event, so both appear in this text.
  std::string stream() const {
    std::string out;
    for (const auto& event : events.named("agent-token")) out += event.payload["token"].get<std::string>();
    return out;
  }
};

TEST_F(LocalFallback, TheLocalRuntimeHasNoFallback) {
  // This kind is already the local runtime, so there is nothing to fall back to: the original
  // error comes back word for word, with no notice and no request.
  auto reply = local_fallback_chat(request(ProviderKind::quarnex), "Quarnex: connection refused", runtime.url());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Quarnex: connection refused");
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(llama.requests().empty());
  EXPECT_TRUE(runtime.requests().empty());
}

TEST_F(LocalFallback, LlamaCppAnswersFirst) {
  ScopedEnv model("LLAMA_CPP_MODEL", "llama-model");
  llama.on("POST", "/v1/chat/completions", testing::openai_answer("local answer", {FakeCall{"read_file", {{"path", "a"}}}}));
  auto reply = local_fallback_chat(request(ProviderKind::openai), "OpenAI 401 Unauthorized: no", runtime.url());
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  // The notice comes before the first local attempt and includes the original error. The answer
  // follows in the same stream and is closed with a newline.
  EXPECT_EQ(stream(),
            "\nOpenAI failed. Switching to local llama.cpp, then Quarnex coding fallback so I can keep helping. First I "
            "will check the local connection.\nOriginal provider error: OpenAI 401 Unauthorized: no\n\nlocal answer\n");
  auto sent = llama.requests().at(0);
  // The provider's key must not be passed on to the local server.
  EXPECT_FALSE(sent.header("Authorization").has_value());
  json body = json::parse(sent.body);
  // The name comes from LLAMA_CPP_MODEL and replaces the "cloud-model" of the request.
  EXPECT_EQ(body["model"], "llama-model");
  EXPECT_EQ(body["temperature"], 0.15);
  EXPECT_EQ(body["max_tokens"], 8192);
  EXPECT_EQ(body["tool_choice"], "auto");
  EXPECT_EQ(body["tools"][0]["function"]["name"], "read_file");
  EXPECT_EQ(body["messages"], openai_messages_json(messages));
  EXPECT_TRUE(runtime.requests().empty());
}

TEST_F(LocalFallback, AutoGoesOnToTheRuntimeAtTheRunsLocalBase) {
  // The 503 makes the chain move on to the runtime, which uses another path and answer format.
  llama.on("POST", "/v1/chat/completions", Script::respond(503, "loading"));
  runtime.on("POST", "/api/chat", testing::native_answer({"from runtime"}));
  // The blanks around the name are removed before it is sent.
  ScopedEnv model("ZADORUZA_LOCAL_FALLBACK_MODEL", " tiny-coder ");
  // A Gemini turn's base is the Gemini endpoint; the runtime attempt still goes to the run's
  // local runtime.
  auto reply = local_fallback_chat(request(ProviderKind::gemini), "Gemini 429 Too Many Requests: slow down", runtime.url());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "from runtime");
  EXPECT_TRUE(gemini.requests().empty());
  ASSERT_EQ(runtime.requests().size(), 1u);
  EXPECT_EQ(json::parse(runtime.requests()[0].body)["model"], "tiny-coder");
  // The detail of the first failure appears between the opening notice and the answer, so the test
  // searches for this part instead of comparing the whole stream.
  EXPECT_NE(stream().find("\nllama.cpp fallback unavailable; trying quarnex.cpp. Detail: llama.cpp 503 Service "
                          "Unavailable: loading\n\nfrom runtime\n"),
            std::string::npos)
      << stream();
}

TEST_F(LocalFallback, PinnedLlamaCppFailsWithBothErrors) {
  // Pinning ends the chain after one attempt: the runtime gets no request, even though its address
  // was passed in.
  ScopedEnv backend("ZADORUZA_LOCAL_INFERENCE_BACKEND", "llamacpp");
  llama.on("POST", "/v1/chat/completions", Script::respond(500, "oom"));
  auto reply = local_fallback_chat(request(ProviderKind::groq), "Groq: timeout", runtime.url());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Groq failed; pinned llama.cpp fallback also failed: llama.cpp 500 Internal Server Error: oom");
  EXPECT_TRUE(runtime.requests().empty());
  EXPECT_NE(stream().find("local llama.cpp coding fallback"), std::string::npos);
}

TEST_F(LocalFallback, QuarnexBackendSkipsLlamaCppAndReportsTheRuntimeError) {
  // "ollama" is one more accepted spelling that selects the runtime alone.
  ScopedEnv backend("ZADORUZA_LOCAL_INFERENCE_BACKEND", "ollama");
  runtime.on("POST", "/api/chat", Script::respond(404, "no model"));
  auto reply = local_fallback_chat(request(ProviderKind::xai), "xAI: refused", runtime.url());
  ASSERT_FALSE(reply.ok());
  // The last local error is returned as it is, without the provider's error before it.
  EXPECT_EQ(reply.error(), "Quarnex 404 Not Found: no model");
  EXPECT_TRUE(llama.requests().empty());
  // No model variable is set here, so this is the built-in default. at(0) throws if no request
  // arrived, which fails the test instead of reading past the end.
  EXPECT_EQ(json::parse(runtime.requests().at(0).body)["model"], "qwen-coder-velto");
}

}  // namespace
}  // namespace velto
