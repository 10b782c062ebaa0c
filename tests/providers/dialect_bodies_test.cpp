// The request bodies and event rules of the three cloud dialects, byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "providers/anthropic.hpp"
#include "providers/gemini.hpp"
#include "providers/openai.hpp"
#include "support/chat_capture.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::chat_request;
using testing::ScopedEnv;

std::vector<ChatMessage> conversation() {
  return {{"system", "A", {}},
          {"user", "earlier", {}},
          {"assistant", "answer", {}},
          {"system", "B", {}},
          {"tool", "result", {}},
          {"user", "Hi", {{"image/png", "AAA"}, {"image/jpeg", "BBB"}}}};
}

TEST(OpenAiDialect, BodyIsWrittenWithSortedKeysAndTheKindsLimitKey) {
  ChatRequest request = chat_request(ProviderKind::openai);
  request.messages = {{"system", "sys", {}}, {"user", "Hi", {{"image/png", "AAA"}, {"image/png", "BBB"}}}};
  EXPECT_EQ(dump_compact(openai_chat_body(request)),
            R"({"max_completion_tokens":100,"messages":[{"content":"sys","role":"system"},{"content":[{"text":"Hi",)"
            R"("type":"text"},{"image_url":{"url":"data:image/png;base64,AAA"},"type":"image_url"},{"image_url":)"
            R"({"url":"data:image/png;base64,BBB"},"type":"image_url"}],"role":"user"}],"model":"test-model",)"
            R"("stream":true,"temperature":0.699999988079071})");
  for (auto kind : {ProviderKind::lmstudio, ProviderKind::localai, ProviderKind::llamacpp, ProviderKind::xai,
                    ProviderKind::openrouter, ProviderKind::mistral, ProviderKind::groq}) {
    request.provider = kind;
    json body = openai_chat_body(request);
    EXPECT_EQ(body["max_tokens"], 100);
    EXPECT_FALSE(body.contains("max_completion_tokens"));
  }
  request.temperature = NAN;
  EXPECT_TRUE(openai_chat_body(request)["temperature"].is_null());
}

TEST(OpenAiDialect, EventRule) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"choices":[{"delta":{"content":"x"}}]})", "piece:x"},
      {R"({"choices":[{"delta":{"content":"x"}},{"delta":{"content":"y"}}]})", "piece:x"},
      {R"({"choices":[]})", "piece:"},
      {R"({"choices":[{"delta":{"role":"assistant"}}]})", "piece:"},
      {R"({"choices":[{"delta":{"content":null}}]})", "piece:"},
      {R"({"error":{"message":"quota"}})", "fail:quota"},
      {R"({"error":{"code":1}})", "piece:"},
      {R"({"error":"text"})", "piece:"},
      {R"([1,2])", "piece:"},
  };
  for (const auto& [event, expected] : cases) {
    auto verdict = openai_event(json::parse(event));
    std::string got = verdict.stop == EventVerdict::Stop::fail ? "fail:" + verdict.message : "piece:" + verdict.piece;
    EXPECT_EQ(got, expected) << event;
  }
}

TEST(AnthropicDialect, SystemTextIsSplitOffAndRolesAreMapped) {
  ChatRequest request = chat_request(ProviderKind::anthropic);
  request.messages = conversation();
  EXPECT_EQ(dump_compact(anthropic_body(request)),
            R"({"max_tokens":100,"messages":[{"content":"earlier","role":"user"},{"content":"answer","role":)"
            R"("assistant"},{"content":"result","role":"user"},{"content":[{"source":{"data":"AAA","media_type":)"
            R"("image/png","type":"base64"},"type":"image"},{"source":{"data":"BBB","media_type":"image/jpeg",)"
            R"("type":"base64"},"type":"image"},{"text":"Hi","type":"text"}],"role":"user"}],"model":"test-model",)"
            R"("stream":true,"system":"A\n\nB"})");
  request.messages = {{"user", "Hi", {}}};
  EXPECT_EQ(anthropic_body(request)["system"], "");
  // An empty first system text adds no separator; an empty later one adds only the separator.
  EXPECT_EQ(split_system_messages({{"system", "", {}}, {"system", "A", {}}}).system, "A");
  EXPECT_EQ(split_system_messages({{"system", "A", {}}, {"system", "", {}}}).system, "A\n\n");
}

TEST(AnthropicDialect, EventRule) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})", "piece:x"},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta"}})", "piece:"},
      {R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"t"}})", "piece:"},
      {R"({"type":"message_stop"})", "end"},
      {R"({"type":"error","error":{"message":"overloaded"}})", "fail:overloaded"},
      {R"({"type":"error"})", "fail:unknown Anthropic stream error"},
      {R"({"type":"ping"})", "piece:"},
      {R"({"type":7})", "piece:"},
  };
  for (const auto& [event, expected] : cases) {
    auto verdict = anthropic_event(json::parse(event));
    std::string got = verdict.stop == EventVerdict::Stop::fail  ? "fail:" + verdict.message
                      : verdict.stop == EventVerdict::Stop::end ? "end"
                                                                : "piece:" + verdict.piece;
    EXPECT_EQ(got, expected) << event;
  }
}

TEST(GeminiDialect, BodyCarriesContentsConfigAndSystemInstruction) {
  ChatRequest request = chat_request(ProviderKind::gemini);
  request.model = "gemini-3-pro-preview";
  request.messages = conversation();
  EXPECT_EQ(dump_compact(gemini_body(request)),
            R"({"contents":[{"parts":[{"text":"earlier"}],"role":"user"},{"parts":[{"text":"answer"}],"role":"model"},)"
            R"({"parts":[{"text":"result"}],"role":"user"},{"parts":[{"text":"Hi"},{"inlineData":{"data":"AAA",)"
            R"("mimeType":"image/png"}},{"inlineData":{"data":"BBB","mimeType":"image/jpeg"}}],"role":"user"}],)"
            R"("generationConfig":{"maxOutputTokens":100,"temperature":0.699999988079071,"thinkingConfig":)"
            R"({"thinkingLevel":"high"}},"system_instruction":{"parts":[{"text":"A\n\nB"}]}})");
  request.model = "gemini-2.5-pro";
  request.messages = {{"user", "Hi", {}}};
  json body = gemini_body(request);
  EXPECT_FALSE(body["generationConfig"].contains("thinkingConfig"));
  EXPECT_FALSE(body.contains("system_instruction"));
}

TEST(GeminiDialect, BaseComesFromTheVariablesWithTrailingSlashesRemoved) {
  ScopedEnv own("ZADORUZA_GEMINI_BASE", std::nullopt);
  ScopedEnv other("GEMINI_BASE_URL", std::nullopt);
  EXPECT_EQ(gemini_stream_url("m", "K"),
            "https://generativelanguage.googleapis.com/v1beta/models/m:streamGenerateContent?alt=sse&key=K");
  ScopedEnv other_set("GEMINI_BASE_URL", "http://127.0.0.1:5/b//");
  EXPECT_EQ(gemini_stream_url("m", "K"), "http://127.0.0.1:5/b/m:streamGenerateContent?alt=sse&key=K");
  ScopedEnv own_set("ZADORUZA_GEMINI_BASE", "");  // set, even empty, it wins
  EXPECT_EQ(gemini_stream_url("m", "K"), "/m:streamGenerateContent?alt=sse&key=K");
}

TEST(GeminiDialect, EventRuleJoinsTheTextPartsOfTheFirstCandidate) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{}},{"text":"b","thought":true}]}}]})",
       "piece:ab"},
      {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":{"parts":[{"text":"z"}]}}]})", "piece:a"},
      {R"({"candidates":[]})", "piece:"},
      {R"({"candidates":[{"finishReason":"STOP"}]})", "piece:"},
      {R"({"candidates":[{"content":{"parts":{"text":"a"}}}]})", "piece:"},
      {R"({"error":{"message":"quota exceeded"}})", "fail:quota exceeded"},
  };
  for (const auto& [event, expected] : cases) {
    auto verdict = gemini_event(json::parse(event));
    std::string got = verdict.stop == EventVerdict::Stop::fail ? "fail:" + verdict.message : "piece:" + verdict.piece;
    EXPECT_EQ(got, expected) << event;
  }
}

}  // namespace
}  // namespace velto
