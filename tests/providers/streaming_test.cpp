// Every cloud and OpenAI-compatible kind streams through a fake server on 127.0.0.1 that
// plays the provider's wire format byte for byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/fake_http_server.hpp"
#include "fakes/tcp_listener.hpp"
#include "providers/chat.hpp"
#include "support/chat_capture.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using fakes::UnansweredPort;
using testing::chat_request;
using testing::run_chat;
using testing::run_chat_cancelled_after;
using testing::ScopedEnv;
using namespace std::chrono_literals;

using Chunks = std::vector<std::string>;

std::string sse_piece(const std::string& content) {
  return "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":" + json(content).dump() + "}}]}\n\n";
}

Script openai_stream(const std::vector<std::string>& pieces, bool done = true) {
  Script script = Script::stream_head();
  for (const auto& piece : pieces) script.send(sse_piece(piece));
  if (done) script.send("data: [DONE]\n\n");
  return script;
}

struct CompatibleKind {
  ProviderKind kind;
  const char* variable;
  bool local;
};

const CompatibleKind kCompatibleKinds[] = {
    {ProviderKind::lmstudio, "ZADORUZA_LMSTUDIO_URL", true},  {ProviderKind::localai, "ZADORUZA_LOCALAI_URL", true},
    {ProviderKind::llamacpp, "ZADORUZA_LLAMACPP_URL", true},  {ProviderKind::openai, "ZADORUZA_OPENAI_URL", false},
    {ProviderKind::xai, "ZADORUZA_XAI_URL", false},           {ProviderKind::openrouter, "ZADORUZA_OPENROUTER_URL", false},
    {ProviderKind::mistral, "ZADORUZA_MISTRAL_URL", false},   {ProviderKind::groq, "ZADORUZA_GROQ_URL", false},
};

TEST(OpenAiCompatibleStreaming, EveryKindPostsItsBodyAndHeadersAndStreamsTheAnswer) {
  for (const auto& c : kCompatibleKinds) {
    SCOPED_TRACE(provider_label(c.kind));
    FakeHttpServer server;
    server.on("POST", "/v1/chat/completions", openai_stream({"Hel", "lo"}));
    ScopedEnv url(c.variable, server.url("/v1/chat/completions"));
    ChatRequest request = chat_request(c.kind, "sk-test");
    std::string expected_body = dump_compact(json::parse(
        std::string(R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Hi","role":"user"}],)") +
        R"("model":"test-model","stream":true,"temperature":0.699999988079071,)" +
        (c.kind == ProviderKind::openai ? R"("max_completion_tokens":100})" : R"("max_tokens":100})")));
    EXPECT_EQ(run_chat(request), (Chunks{"T:Hel", "T:lo", "D:Hello"}));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, expected_body);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    const bool openrouter = c.kind == ProviderKind::openrouter;
    EXPECT_EQ(seen[0].header("X-Title").has_value(), openrouter);
    EXPECT_EQ(seen[0].header("HTTP-Referer").has_value(), openrouter);
    if (openrouter) {
      EXPECT_EQ(seen[0].header("X-Title"), "ZadorUZA");
      EXPECT_EQ(seen[0].header("HTTP-Referer")->rfind("https://", 0), 0u);
    }
  }
}

TEST(OpenAiCompatibleStreaming, LocalKindsWithoutAKeySendTheLocalPlaceholder) {
  FakeHttpServer server;
  server.on("POST", "/v1/chat/completions", openai_stream({"ok"}));
  ScopedEnv url("ZADORUZA_LMSTUDIO_URL", server.url("/v1/chat/completions"));
  EXPECT_EQ(run_chat(chat_request(ProviderKind::lmstudio, "")), (Chunks{"T:ok", "D:ok"}));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer local");
}

TEST(OpenAiCompatibleStreaming, CloudKindsWithoutAKeyFailBeforeAnyRequest) {
  FakeHttpServer server;
  const std::pair<ProviderKind, const char*> cases[] = {
      {ProviderKind::openai, "OpenAI API key not set \u2014 export OPENAI_API_KEY before launching ZadorUZA."},
      {ProviderKind::xai, "xAI API key not set \u2014 export XAI_API_KEY before launching ZadorUZA."},
      {ProviderKind::openrouter, "OpenRouter API key not set \u2014 export OPENROUTER_API_KEY before launching ZadorUZA."},
      {ProviderKind::mistral, "Mistral API key not set \u2014 export MISTRAL_API_KEY before launching ZadorUZA."},
      {ProviderKind::groq, "Groq API key not set \u2014 export GROQ_API_KEY before launching ZadorUZA."},
      {ProviderKind::anthropic,
       "Anthropic API key not set \u2014 export ANTHROPIC_API_KEY before launching ZadorUZA."},
      {ProviderKind::gemini,
       "Gemini API key not set \u2014 export GEMINI_API_KEY (or GOOGLE_API_KEY) before launching ZadorUZA."},
  };
  ScopedEnv openai("ZADORUZA_OPENAI_URL", server.url("/v1/chat/completions"));
  for (const auto& [kind, message] : cases) {
    for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("")}) {
      EXPECT_EQ(run_chat(chat_request(kind, key)), (Chunks{std::string("E:") + message}));
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(OpenAiCompatibleStreaming, FailuresNameTheProviderAndTheStatus) {
  FakeHttpServer server;
  server.on("POST", "/401", Script::respond(401, R"({"error":"bad key"})"));
  server.on("POST", "/404", Script::respond(404, "no such model"));
  server.on("POST", "/500", Script::respond(500, ""));
  server.on("POST", "/599", Script::respond(599, "odd"));
  // A proxy before the provider answering with a 64 MiB page: the message quotes its start.
  constexpr uint64_t kHugeBody = 64 * 1024 * 1024;
  Script huge = Script::head(401, kHugeBody);
  huge.send_repeated(std::string(1024 * 1024, '<'), kHugeBody / (1024 * 1024));
  server.on("POST", "/huge", huge);
  const std::pair<const char*, std::string> cases[] = {
      {"/401", R"(E:OpenAI returned 401 Unauthorized: {"error":"bad key"})"},
      {"/404", "E:OpenAI returned 404 Not Found: no such model"},
      {"/500", "E:OpenAI returned 500 Internal Server Error: "},
      {"/599", "E:OpenAI returned 599 <unknown status code>: odd"},
      {"/huge", "E:OpenAI returned 401 Unauthorized: " + std::string(64 * 1024, '<') + "\u2026 [" +
                    std::to_string(kHugeBody - 64 * 1024) + " more bytes left out]"},
  };
  for (const auto& [path, expected] : cases) {
    ScopedEnv url("ZADORUZA_OPENAI_URL", server.url(path));
    EXPECT_EQ(run_chat(chat_request(ProviderKind::openai, "sk")), (Chunks{expected}));
  }
  ScopedEnv unreachable("ZADORUZA_MISTRAL_URL", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1");
  auto chunks = run_chat(chat_request(ProviderKind::mistral, "sk"));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].rfind("E:Cannot reach Mistral: ", 0), 0u) << chunks[0];
}

TEST(OpenAiCompatibleStreaming, StreamsEndOnTheirOwnTermsWhateverTheBytesLookLike) {
  struct Case {
    const char* name;
    Script script;
    Chunks expected;
  };
  const std::string whole = sse_piece("caf\xC3\xA9") + "data:" + R"({"choices":[{"delta":{"content":"5€"}}]})" + "\r\n\r\n";
  Script cut = Script::stream_head();
  // Cuts inside "é", inside "data:", between CR and LF and inside "€".
  cut.send_cut(whole + "data: [DONE]\n", {52, 53, 70, 72, 100, 101, whole.size() - 3, whole.size() - 2});
  Script no_final_newline = Script::stream_head();
  no_final_newline.send(sse_piece("a") + "data: " + R"({"choices":[{"delta":{"content":"b"}}]})");
  Script error_mid_stream = Script::stream_head();
  error_mid_stream.send(sse_piece("a") + "data: {\"error\":{\"message\":\"rate limited\"}}\n\n" + sse_piece("b"));
  Script garbage = Script::stream_head();
  garbage.send(": comment\nevent: x\ndata: {oops\ndata: \xFF\xFE\n\n" + sse_piece("ok"));
  Script cut_short;
  cut_short.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + sse_piece("a"));
  Case cases[] = {
      {"split anywhere", cut, {"T:caf\xC3\xA9", "T:5\xE2\x82\xAC", "D:caf\xC3\xA9" "5\xE2\x82\xAC"}},
      {"no [DONE], no final newline", no_final_newline, {"T:a", "D:a"}},
      {"error object mid-stream", error_mid_stream, {"T:a", "E:rate limited"}},
      {"malformed lines", garbage, {"T:ok", "D:ok"}},
  };
  for (auto& c : cases) {
    FakeHttpServer server;
    server.on("POST", "/v1/chat/completions", c.script);
    ScopedEnv url("ZADORUZA_GROQ_URL", server.url("/v1/chat/completions"));
    EXPECT_EQ(run_chat(chat_request(ProviderKind::groq, "gsk")), c.expected) << c.name;
  }
  FakeHttpServer server;
  server.on("POST", "/v1/chat/completions", cut_short);
  ScopedEnv url("ZADORUZA_GROQ_URL", server.url("/v1/chat/completions"));
  auto chunks = run_chat(chat_request(ProviderKind::groq, "gsk"));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], "T:a");
  EXPECT_EQ(chunks[1].rfind("E:stream error: ", 0), 0u) << chunks[1];
}

TEST(CloudStreaming, CancellationEndsTheRequestInEveryPhase) {
  UnansweredPort connecting;
  FakeHttpServer server;
  server.on("POST", "/silent", Script::never_answer());
  Script mid_stream = Script::stream_head();
  mid_stream.send(sse_piece("first")).stall();
  server.on("POST", "/stall", mid_stream);
  Script error_body;
  error_body.send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npartial").stall();
  server.on("POST", "/error-body", error_body);
  const std::pair<std::string, Chunks> cases[] = {
      {connecting.url("/v1/chat/completions"), {"A"}},
      {server.url("/silent"), {"A"}},
      {server.url("/stall"), {"T:first", "A"}},
      {server.url("/error-body"), {"A"}},
  };
  for (const auto& [url, expected] : cases) {
    ScopedEnv variable("ZADORUZA_XAI_URL", url);
    EXPECT_EQ(run_chat_cancelled_after(chat_request(ProviderKind::xai, "xk"), 150ms), expected) << url;
  }
}

TEST(CloudStreaming, KeysTravelOnlyOverPrivateChannelsAndNeverShowInMessages) {
  const std::string key = "sk-very-secret-123";
  // Plain HTTP to a host that is not loopback: refused before any connection is tried.
  for (auto [kind, variable] : {std::pair{ProviderKind::openai, "ZADORUZA_OPENAI_URL"},
                                std::pair{ProviderKind::lmstudio, "ZADORUZA_LMSTUDIO_URL"}}) {
    ScopedEnv url(variable, "http://192.0.2.7:8080/v1/chat/completions");
    auto chunks = run_chat(chat_request(kind, key));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].rfind(std::string("E:Cannot reach ") + provider_label(kind) + ": ", 0), 0u) << chunks[0];
    EXPECT_EQ(chunks[0].find(key), std::string::npos);
  }
  ScopedEnv gemini_base("ZADORUZA_GEMINI_BASE", "http://192.0.2.7/v1beta/models");
  auto gemini = run_chat(chat_request(ProviderKind::gemini, key));
  ASSERT_EQ(gemini.size(), 1u);
  EXPECT_EQ(gemini[0].rfind("E:Cannot reach Gemini: ", 0), 0u);
  EXPECT_EQ(gemini[0].find(key), std::string::npos);

  // A server that quotes the key back in its error body or its stream error.
  FakeHttpServer server;
  server.on("POST", "/echo", Script::respond(400, "bad key " + key + " in https://x/?alt=sse&key=" + key + "&x=1"));
  Script stream_echo = Script::stream_head();
  stream_echo.send("data: {\"error\":{\"message\":\"key " + key + " revoked\"}}\n");
  server.on("POST", "/stream-echo", stream_echo);
  for (const char* path : {"/echo", "/stream-echo"}) {
    ScopedEnv url("ZADORUZA_OPENAI_URL", server.url(path));
    auto chunks = run_chat(chat_request(ProviderKind::openai, key));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].find(key), std::string::npos) << chunks[0];
    EXPECT_NE(chunks[0].find("[redacted]"), std::string::npos) << chunks[0];
  }
}

class AnthropicStreaming : public ::testing::Test {
 protected:
  FakeHttpServer server;
  void SetUp() override { set_anthropic_base_for_tests(server.url()); }
  void TearDown() override { set_anthropic_base_for_tests(std::nullopt); }
};

std::string anthropic_event(const std::string& type, const std::string& rest = "") {
  return "event: " + type + "\ndata: {\"type\":\"" + type + "\"" + rest + "}\n\n";
}

std::string text_delta(const std::string& text) {
  return anthropic_event("content_block_delta", ",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":" +
                                                    json(text).dump() + "}");
}

TEST_F(AnthropicStreaming, PostsTheMessagesBodyWithItsHeadersAndStopsAtMessageStop) {
  Script script = Script::stream_head();
  script.send(anthropic_event("message_start", ",\"message\":{}") + anthropic_event("ping") + text_delta("Hi ") +
              anthropic_event("content_block_delta", ",\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hm\"}") +
              text_delta("there") + anthropic_event("message_stop"));
  script.stall();  // the answer ends at message_stop, not at the end of the body
  server.on("POST", "/v1/messages", script);
  ChatRequest request = chat_request(ProviderKind::anthropic, "ant-key");
  EXPECT_EQ(run_chat(request), (Chunks{"T:Hi ", "T:there", "D:Hi there"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            R"({"max_tokens":100,"messages":[{"content":"Hi","role":"user"}],"model":"test-model","stream":true,)"
            R"("system":"Be brief."})");
  EXPECT_EQ(seen[0].header("x-api-key"), "ant-key");
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].header("Authorization"));
}

TEST_F(AnthropicStreaming, ErrorsReadAsTheProviderSaysThem) {
  Script with_message = Script::stream_head();
  with_message.send(text_delta("a") + anthropic_event("error", ",\"error\":{\"type\":\"overloaded_error\",\"message\":"
                                                               "\"Overloaded\"}"));
  server.on("POST", "/v1/messages", with_message);
  EXPECT_EQ(run_chat(chat_request(ProviderKind::anthropic, "sk-ant-k")), (Chunks{"T:a", "E:Overloaded"}));
  Script bare = Script::stream_head();
  bare.send(anthropic_event("error"));
  server.on("POST", "/v1/messages", bare);
  EXPECT_EQ(run_chat(chat_request(ProviderKind::anthropic, "sk-ant-k")), (Chunks{"E:unknown Anthropic stream error"}));
  server.on("POST", "/v1/messages", Script::respond(529, "busy"));
  EXPECT_EQ(run_chat(chat_request(ProviderKind::anthropic, "sk-ant-k")),
            (Chunks{"E:Anthropic returned 529 <unknown status code>: busy"}));
}

TEST(GeminiStreaming, PostsToTheModelsStreamUrlAndJoinsTextParts) {
  FakeHttpServer server;
  Script script = Script::stream_head();
  script.send("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"},{\"text\":\"lo\"}],\"role\":"
              "\"model\"}}]}\r\n\r\n");
  script.send("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"!\"}]},\"finishReason\":\"STOP\"}]}\r\n\r\n");
  server.on("POST", "/v1beta/models/gemini-3-pro:streamGenerateContent", script);
  ScopedEnv base("ZADORUZA_GEMINI_BASE", server.url("/v1beta/models//"));
  ChatRequest request = chat_request(ProviderKind::gemini, "AIzaKEY");
  request.model = "gemini-3-pro";
  EXPECT_EQ(run_chat(request), (Chunks{"T:Hello", "T:!", "D:Hello!"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-3-pro:streamGenerateContent?alt=sse&key=AIzaKEY");
  EXPECT_EQ(seen[0].body,
            R"({"contents":[{"parts":[{"text":"Hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":100,)"
            R"("temperature":0.699999988079071,"thinkingConfig":{"thinkingLevel":"high"}},"system_instruction":)"
            R"({"parts":[{"text":"Be brief."}]}})");
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_FALSE(seen[0].header("x-goog-api-key"));
}

TEST(GeminiStreaming, ErrorsNeverCarryTheKeyFromTheQuery) {
  FakeHttpServer server;
  server.on("POST", "/m/gemini-2.5-pro:streamGenerateContent",
            Script::respond(400, R"({"error":{"message":"API key not valid: key=AIzaLEAK"}})"));
  ScopedEnv base("GEMINI_BASE_URL", server.url("/m"));
  ScopedEnv own("ZADORUZA_GEMINI_BASE", std::nullopt);
  ChatRequest request = chat_request(ProviderKind::gemini, "AIzaLEAK");
  request.model = "gemini-2.5-pro";
  auto chunks = run_chat(request);
  EXPECT_EQ(chunks, (Chunks{R"(E:Gemini returned 400 Bad Request: {"error":{"message":"API key not valid: )"
                            R"(key=[redacted]"}})"}));
  ScopedEnv empty("ZADORUZA_GEMINI_BASE", "");
  request.chunks = std::make_shared<ChunkChannel>();
  chunks = run_chat(request);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].rfind("E:Cannot reach Gemini: ", 0), 0u) << chunks[0];
  EXPECT_EQ(chunks[0].find("AIzaLEAK"), std::string::npos);
}

}  // namespace
}  // namespace velto
