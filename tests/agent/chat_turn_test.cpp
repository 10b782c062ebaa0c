// One model turn in each wire format against a fake provider: the exact request, the parsed
// answer, the error texts, the key rules and cancellation.
#include "agent/chat_turn.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agent/model_fakes.hpp"
#include "app/app.hpp"
#include "support/event_recorder.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::bodies_of;
using testing::EventRecorder;
using testing::FakeCall;
using testing::ScopedEnv;
using testing::Script;
using namespace std::chrono_literals;

// In these braced lists, entries that are all string-keyed pairs become a JSON object, while the
// lone {"path"} becomes the array ["path"].
json read_file_spec() {
  return {{"name", "read_file"},
          {"description", "Read a file."},
          {"parameters", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}}}};
}

// A second tool lets the tests check the order of the tool list and the matching of calls by name.
json run_command_spec() {
  return {{"name", "run_command"},
          {"description", "Run a command."},
          {"parameters", {{"type", "object"}, {"properties", {{"command", {{"type", "string"}}}}}, {"required", {"command"}}}}};
}

// A transcript that exercises every message kind: system, user with an image, an assistant
// turn with two calls, their two results, and an empty assistant turn.
std::vector<AgentMessage> full_transcript() {
  // The first call has no thought signature and the second has one, so the Gemini test can show
  // that a signature is sent back only where one was received.
  ToolCall first{"call_a", "read_file", std::nullopt, {{"path", "a.txt"}}};
  ToolCall second{"call_b", "run_command", "sig-1", {{"command", "ls"}}};
  // Tests index into this order: 2 is the user message with the image, 3 the assistant turn with
  // both calls, 4 the first result and 7 the last user message without images. Inserting a message
  // means updating those indexes and the expected JSON of each format.
  return {SystemMessage{"You are an agent."},
          SystemMessage{"Be careful."},
          UserMessage{"Fix it", {{"image/png", "aGk="}}},
          AssistantMessage{"Looking.", {first, second}},
          ToolMessage{"call_a", "read_file", "hello"},
          ToolMessage{"call_b", "run_command", "[exit 0]"},
          AssistantMessage{"", {}},
          UserMessage{"Go on", {}}};
}

// Holds one fake provider and the default transcript and tools. A test changes the members before
// it calls request(), which reads them at that moment.
class ChatTurn : public ::testing::Test {
 protected:
  fakes::FakeHttpServer provider;
  App app;
  EventRecorder events{app};
  std::vector<AgentMessage> messages = full_transcript();
  std::vector<json> tools = {read_file_spec(), run_command_spec()};

  // Builds a turn for the given kind with a fresh cancellation token. The base URL ends in a slash
  // on purpose: the expected path is "/base/api/chat", so the slash must not be doubled. Gemini
  // and the native format use this base, while the other kinds are pointed at the fake server
  // through an environment variable or set_anthropic_base_for_tests.
  ChatTurnRequest request(ProviderKind kind, std::optional<std::string> key = std::nullopt) {
    ChatTurnRequest out;
    out.app = &app;
    out.id = "run-1";
    out.kind = kind;
    out.model = "test-model";
    out.api_key = std::move(key);
    out.base_url = provider.url("/base/");
    out.messages = messages;
    out.tools = tools;
    out.cancel = CancellationToken::make();
    return out;
  }

  // Keeps each token event separate, so a test sees how the text was split and not just the joined
  // result.
  std::vector<std::string> tokens() const {
    std::vector<std::string> out;
    for (const auto& event : events.named("agent-token")) out.push_back(event.payload["token"].get<std::string>());
    return out;
  }
};

TEST_F(ChatTurn, OpenAiRequestCarriesTheTranscriptToolsAndKey) {
  provider.on("POST", "/v1/chat/completions", testing::openai_answer("ok"));
  // Has to be in place before chat_turn runs, and lasts until the end of the test.
  ScopedEnv url("ZADORUZA_OPENAI_URL", provider.url("/v1/chat/completions"));
  auto reply = chat_turn(request(ProviderKind::openai, "sk-test"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "ok");

  auto sent = provider.requests().at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // In this format system messages stay separate, and call arguments travel as a string holding
  // JSON, not as an object. The image turns a user message into a list of parts with a data URL
  // built from its type and data, while a message without images keeps a plain string. An empty
  // assistant turn is sent with empty content and no tool_calls member.
  json expected_messages = json::parse(R"([
    {"role":"system","content":"You are an agent."},
    {"role":"system","content":"Be careful."},
    {"role":"user","content":[{"type":"text","text":"Fix it"},{"type":"image_url","image_url":{"url":"data:image/png;base64,aGk="}}]},
    {"role":"assistant","content":"Looking.","tool_calls":[
      {"id":"call_a","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}},
      {"id":"call_b","type":"function","function":{"name":"run_command","arguments":"{\"command\":\"ls\"}"}}]},
    {"role":"tool","tool_call_id":"call_a","content":"hello"},
    {"role":"tool","tool_call_id":"call_b","content":"[exit 0]"},
    {"role":"assistant","content":""},
    {"role":"user","content":"Go on"}])");
  // Comparing parsed JSON keeps whitespace out of the check.
  json body = json::parse(sent.body);
  EXPECT_EQ(body["messages"], expected_messages);
  EXPECT_EQ(body["model"], "test-model");
  // The openai kind names its output limit max_completion_tokens; the OpenRouter test below
  // expects max_tokens with the same value.
  EXPECT_EQ(body["max_completion_tokens"], 8192);
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_EQ(body["tool_choice"], "auto");
  // Each spec is wrapped unchanged in a "function" entry, in the order given.
  EXPECT_EQ(body["tools"], json::array({{{"type", "function"}, {"function", read_file_spec()}},
                                        {{"type", "function"}, {"function", run_command_spec()}}}));
}

TEST_F(ChatTurn, OpenAiCompatibleKindsUseMaxTokensAndOpenRouterNamesTheApp) {
  provider.on("POST", "/or", testing::openai_answer("ok"));
  // The variable holds the complete endpoint: the request arrives at "/or" with no path added.
  ScopedEnv url("ZADORUZA_OPENROUTER_URL", provider.url("/or"));
  ASSERT_TRUE(chat_turn(request(ProviderKind::openrouter, "or-key")).ok());
  auto sent = provider.requests().at(0);
  EXPECT_EQ(sent.header("X-Title"), "ZadorUZA");
  // value_or turns a missing header into a failed check instead of an exception.
  EXPECT_TRUE(sent.header("HTTP-Referer").value_or("").starts_with("https://"));
  json body = json::parse(sent.body);
  EXPECT_EQ(body["max_tokens"], 8192);
  EXPECT_FALSE(body.contains("max_completion_tokens"));
}

TEST_F(ChatTurn, ATurnWithoutToolsSendsNoToolMembersInAnyFormat) {
  // Must come before request() is called, since that is when the tools are read.
  tools.clear();
  provider.on("POST", "/v1/chat/completions", testing::openai_answer("ok"));
  provider.on("POST", "/base/test-model:generateContent", testing::gemini_answer("ok"));
  provider.on("POST", "/base/api/chat", testing::native_answer({"ok"}));
  provider.on("POST", "/v1/messages", testing::anthropic_answer("ok"));
  ScopedEnv url("ZADORUZA_GROQ_URL", provider.url("/v1/chat/completions"));
  // This setting outlives the test object, so it is put back to nullopt after the loop; otherwise
  // later turns would be sent to a server that no longer exists.
  set_anthropic_base_for_tests(provider.url());
  for (ProviderKind kind : {ProviderKind::groq, ProviderKind::gemini, ProviderKind::quarnex, ProviderKind::anthropic}) {
    auto reply = chat_turn(request(kind, "k"));
    ASSERT_TRUE(reply.ok()) << reply.error();
  }
  set_anthropic_base_for_tests(std::nullopt);
  // One request per kind. Checking the count first keeps the loop below from passing on an empty
  // list.
  ASSERT_EQ(provider.requests().size(), 4u);
  for (const auto& sent : provider.requests()) {
    json body = json::parse(sent.body);
    EXPECT_FALSE(body.contains("tools")) << sent.path;
    EXPECT_FALSE(body.contains("tool_choice")) << sent.path;
  }
}

// Covers calls that are incomplete or malformed: each one is kept, with defaults for what could
// not be read, so one bad call does not discard the others.
TEST_F(ChatTurn, OpenAiReplyArgumentsAndIds) {
  json reply = json::parse(R"({"choices":[{"message":{"content":"thinking","tool_calls":[
    {"id":"x1","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}},
    {"function":{"name":"read_file","arguments":{"path":"object form"}}},
    {"function":{"name":"read_file","arguments":"not json"}},
    {"function":{}}]}}]})");
  AgentTurnReply parsed = parse_openai_reply(reply, tools);
  EXPECT_EQ(parsed.text, "thinking");
  ASSERT_EQ(parsed.tool_calls.size(), 4u);
  EXPECT_EQ(parsed.tool_calls[0].id, "x1");
  EXPECT_EQ(parsed.tool_calls[0].arguments, json({{"path", "a"}}));
  // A call without an id gets "o" plus its position in the list, so the second call, at index 1,
  // becomes "o1".
  EXPECT_EQ(parsed.tool_calls[1].id, "o1");
  // Only arguments in string form are parsed here. The object at index 1 and the invalid text at
  // index 2 both end up as an empty object.
  EXPECT_EQ(parsed.tool_calls[1].arguments, json::object());
  EXPECT_EQ(parsed.tool_calls[2].arguments, json::object());
  // A call without a function name is still returned, with an empty name.
  EXPECT_EQ(parsed.tool_calls[3].name, "");
  // A reply without choices gives an empty turn instead of throwing.
  EXPECT_EQ(parse_openai_reply(json::parse(R"({"choices":[]})"), tools).text, "");
}

// One model reply given as plain text, with the tool calls that should be read out of it.
struct TextCase {
  const char* name;
  const char* text;
  std::vector<std::string> call_names;  // empty: no call, text kept
};

class TextToolCalls : public ::testing::TestWithParam<TextCase> {};

// The text is passed as ordinary message content without a tool_calls member, which is when the
// parser looks for calls inside the text itself.
TEST_P(TextToolCalls, AreTakenOnlyFromAWholeJsonReply) {
  std::vector<json> tools = {read_file_spec(), run_command_spec()};
  const TextCase& c = GetParam();
  json reply = {{"choices", json::array({{{"message", {{"content", c.text}}}}})}};
  AgentTurnReply parsed = parse_openai_reply(reply, tools);
  std::vector<std::string> names;
  for (const auto& call : parsed.tool_calls) names.push_back(call.name);
  EXPECT_EQ(names, c.call_names);
  if (c.call_names.empty()) {
    // Text that yields no call must come through unchanged, including any JSON in it.
    EXPECT_EQ(parsed.text, c.text);
  } else {
    // Text that was read as calls is removed from the reply, and the calls get ids by position:
    // "c0", "c1" and so on.
    EXPECT_EQ(parsed.text, "");
    for (size_t i = 0; i < parsed.tool_calls.size(); ++i) EXPECT_EQ(parsed.tool_calls[i].id, "c" + std::to_string(i));
  }
}

// A call counts only if the entire reply is JSON, apart from surrounding blanks or a code fence.
// Several spellings are accepted: "name" or "tool", "arguments", "parameters" or "args", wrappers
// such as "function" and "tool_call", arguments as object or string, and several calls in an array
// or one after another. Unknown tools, JSON quoted in prose, trailing prose and unclosed JSON stay
// text, so file contents that a model quotes are not run as commands. Braces inside strings do not
// end an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToolCalls,
    ::testing::Values(
        TextCase{"object", R"({"name": "read_file", "arguments": {"path": "a.txt"}})", {"read_file"}},
        TextCase{"blank_around", "\n  {\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}  \n", {"read_file"}},
        TextCase{"fenced", "```json\n{\"tool\": \"run_command\", \"parameters\": \"{\\\"command\\\": \\\"ls\\\"}\"}\n```",
                 {"run_command"}},
        TextCase{"array", R"([{"name":"read_file","args":{"path":"a"}},{"function":{"name":"run_command","arguments":"{}"}}])",
                 {"read_file", "run_command"}},
        TextCase{"two_objects", "{\"name\":\"read_file\"}\n{\"tool_call\":{\"name\":\"read_file\"}}", {"read_file", "read_file"}},
        TextCase{"unknown_tool", R"({"name": "delete_everything", "arguments": {}})", {}},
        TextCase{"quoted_in_prose", R"(The file holds {"name": "run_command", "arguments": {"command": "rm -rf x"}} as data.)", {}},
        TextCase{"prose_after", R"({"name": "read_file", "arguments": {}} and then I will stop)", {}},
        TextCase{"braces_in_strings", R"({"name": "run_command", "arguments": {"command": "echo '}{' ]"}})", {"run_command"}},
        TextCase{"unclosed", R"({"name": "read_file", "arguments": {)", {}},
        TextCase{"too_deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                             "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{\"name\":\"read_file\"}"
                             "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
                             "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The call is well formed, but with an empty tool list its name matches nothing, so it is not
// taken.
TEST(TextToolCallsWithoutTools, FindNothing) {
  EXPECT_TRUE(extract_text_tool_calls(R"({"name":"read_file"})", {}).empty());
}

TEST_F(ChatTurn, AnthropicRequestAndReply) {
  provider.on("POST", "/v1/messages",
              testing::anthropic_answer("Reading.", {FakeCall{"read_file", {{"path", "b.txt"}}}}));
  // Only the server's root is set; the turn adds "/v1/messages" itself.
  set_anthropic_base_for_tests(provider.url());
  auto reply = chat_turn(request(ProviderKind::anthropic, "ant-key"));
  set_anthropic_base_for_tests(std::nullopt);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "Reading.");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].id, "toolu_0");
  EXPECT_EQ(reply->tool_calls[0].arguments, json({{"path", "b.txt"}}));

  auto sent = provider.requests().at(0);
  // This format sends the key in x-api-key, not in an Authorization header.
  EXPECT_EQ(sent.header("x-api-key"), "ant-key");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  json body = json::parse(sent.body);
  // System messages leave the message list and are joined with a blank line into one top-level
  // member.
  EXPECT_EQ(body["system"], "You are an agent.\n\nBe careful.");
  EXPECT_EQ(body["max_tokens"], 8192);
  // The spec's "parameters" member is renamed to "input_schema"; the rest is unchanged.
  EXPECT_EQ(body["tools"][0], json({{"name", "read_file"},
                                    {"description", "Read a file."},
                                    {"input_schema", read_file_spec()["parameters"]}}));
  // The J delimiter is needed because the text contains "(thinking)" followed by a quote, and that
  // pair of characters would end a plain raw string early. Here the image comes before the text,
  // call inputs are objects, and each tool result becomes a user message of its own. The empty
  // assistant turn is sent as "(thinking)" because this API rejects empty text blocks.
  json expected = json::parse(R"J([
    {"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"aGk="}},{"type":"text","text":"Fix it"}]},
    {"role":"assistant","content":[{"type":"text","text":"Looking."},
      {"type":"tool_use","id":"call_a","name":"read_file","input":{"path":"a.txt"}},
      {"type":"tool_use","id":"call_b","name":"run_command","input":{"command":"ls"}}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"call_a","content":"hello"}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"call_b","content":"[exit 0]"}]},
    {"role":"assistant","content":[{"type":"text","text":"(thinking)"}]},
    {"role":"user","content":[{"type":"text","text":"Go on"}]}])J");
  EXPECT_EQ(body["messages"], expected);
}

// The scripted reply alternates text and calls, to show that text parts are joined while the calls
// keep their order and their own signatures.
TEST_F(ChatTurn, GeminiRequestMergesOneTurnsResultsAndEchoesSignatures) {
  provider.on("POST", "/base/gemini-3-pro:generateContent",
              testing::json_answer(json::parse(R"({"candidates":[{"content":{"parts":[
                {"text":"Plan. "},{"functionCall":{"name":"read_file","args":{"path":"c"}},"thoughtSignature":"sig-9"},
                {"text":"More."},{"functionCall":{"name":"run_command"}}]}}]})")));
  auto turn = request(ProviderKind::gemini, "gem-key");
  turn.model = "gemini-3-pro";
  auto reply = chat_turn(turn);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "Plan. More.");
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  // Ids come from the position among all parts, not among the calls. The parts are text, call,
  // text, call at 0 to 3, so the calls become "g1" and "g3".
  EXPECT_EQ(reply->tool_calls[0].id, "g1");
  EXPECT_EQ(reply->tool_calls[0].thought_signature, "sig-9");
  EXPECT_EQ(reply->tool_calls[1].id, "g3");
  // The second call has no args member, which is read as an empty object.
  EXPECT_EQ(reply->tool_calls[1].arguments, json::object());

  auto sent = provider.requests().at(0);
  // The key travels in the query string, so the check uses the full target and not just the path.
  EXPECT_EQ(sent.target, "/base/gemini-3-pro:generateContent?key=gem-key");
  json body = json::parse(sent.body);
  // System messages are joined with a single line break here, unlike the blank line in the
  // Anthropic format.
  EXPECT_EQ(body["system_instruction"], json::parse(R"({"parts":[{"text":"You are an agent.\nBe careful."}]})"));
  // The thinkingConfig member is there because of the model name; the next test expects none for
  // gemini-2.5-pro.
  EXPECT_EQ(body["generationConfig"],
            json::parse(R"({"maxOutputTokens":8192,"temperature":0.2,"thinkingConfig":{"thinkingLevel":"high"}})"));
  EXPECT_EQ(body["tools"], json::array({{{"functionDeclarations", {read_file_spec(), run_command_spec()}}}}));
  // Both results of one assistant turn go into a single user entry. They carry the tool's name and
  // no call id, so their order is what matches them to calls of the same tool. The signature sits
  // beside functionCall, not inside it, and the call without one gets no such member. The empty
  // assistant turn keeps an empty text part.
  json expected = json::parse(R"([
    {"role":"user","parts":[{"text":"Fix it"},{"inlineData":{"mimeType":"image/png","data":"aGk="}}]},
    {"role":"model","parts":[{"text":"Looking."},
      {"functionCall":{"name":"read_file","args":{"path":"a.txt"}}},
      {"functionCall":{"name":"run_command","args":{"command":"ls"}},"thoughtSignature":"sig-1"}]},
    {"role":"user","parts":[{"functionResponse":{"name":"read_file","response":{"result":"hello"}}},
                            {"functionResponse":{"name":"run_command","response":{"result":"[exit 0]"}}}]},
    {"role":"model","parts":[{"text":""}]},
    {"role":"user","parts":[{"text":"Go on"}]}])");
  EXPECT_EQ(body["contents"], expected);
}

TEST_F(ChatTurn, GeminiWithoutAThinkingModelSendsNoThinkingConfig) {
  provider.on("POST", "/base/gemini-2.5-pro:generateContent", testing::gemini_answer("ok"));
  auto turn = request(ProviderKind::gemini, "k");
  turn.model = "gemini-2.5-pro";
  ASSERT_TRUE(chat_turn(turn).ok());
  EXPECT_FALSE(json::parse(provider.requests().at(0).body)["generationConfig"].contains("thinkingConfig"));
}

// Plays a stream of one JSON object per line, with noise in the middle and a line after the end.
TEST_F(ChatTurn, NativeStreamsTextAndNumbersItsCalls) {
  Script script = Script::stream_head("application/x-ndjson");
  // The line break is a separate ordinary literal, because a raw string would send a backslash and
  // an n.
  script.send(R"({"message":{"content":"Hel"}})" "\n");
  script.pause(20ms);
  // The invalid line and the blank line must both be skipped without losing the valid line that
  // follows in the same chunk.
  script.send("not json\n\n" R"({"message":{"content":"lo","tool_calls":[{"function":{"name":"read_file","arguments":{"path":"x"}}}]}})" "\n");
  script.send(R"({"message":{"tool_calls":[{"function":{"name":"run_command"}}]},"done":true})" "\n");
  // Sent after "done":true and therefore ignored; otherwise the text would not be "Hello".
  script.send(R"({"message":{"content":"after done"}})" "\n");
  provider.on("POST", "/base/api/chat", script);
  auto reply = chat_turn(request(ProviderKind::quarnex));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "Hello");
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  // Numbering runs across the whole stream and does not restart per line: the first call came in
  // one line and the second in the next.
  EXPECT_EQ(reply->tool_calls[0].id, "l0");
  EXPECT_EQ(reply->tool_calls[1].id, "l1");
  EXPECT_EQ(reply->tool_calls[1].arguments, json::object());
  // Each piece of text is published as it arrives. The closing "\n" is only an event and does not
  // become part of the reply text.
  EXPECT_EQ(tokens(), (std::vector<std::string>{"Hel", "lo", "\n"}));

  auto sent = provider.requests().at(0);
  // The request was built without a key, so no header may appear, not even an empty one.
  EXPECT_FALSE(sent.header("Authorization").has_value());
  json body = json::parse(sent.body);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["options"], json::parse(R"({"num_ctx":8192,"temperature":0.2})"));
  // The specs are sent as they are, without the type and function wrapper of the OpenAI format.
  EXPECT_EQ(body["tools"], json::array({read_file_spec(), run_command_spec()}));
  // Only the image data is sent; its media type is dropped.
  EXPECT_EQ(body["messages"][2], json::parse(R"({"role":"user","content":"Fix it","images":["aGk="]})"));
  // Past calls carry neither id nor signature, and their arguments are an object, not a string.
  EXPECT_EQ(body["messages"][3]["tool_calls"][1], json::parse(R"({"function":{"name":"run_command","arguments":{"command":"ls"}}})"));
  // With no ids in this format, a result is tied to its call by the tool's name.
  EXPECT_EQ(body["messages"][4], json::parse(R"({"role":"tool","tool_name":"read_file","content":"hello"})"));
  // A message without images leaves the member out instead of sending an empty list.
  EXPECT_FALSE(body["messages"][7].contains("images"));
}

TEST_F(ChatTurn, NativeIgnoresAnUnfinishedLastLineAndTakesWholeJsonText) {
  Script script = Script::stream_head("application/x-ndjson");
  script.send(R"({"message":{"content":"{\"name\":\"read_file\",\"arguments\":{\"path\":\"a\"}}"}})" "\n");
  // This line has no line break before the stream ends, so it is dropped. Were it read, the text
  // would be JSON followed by " trailing", no longer a whole JSON reply, and no call would be
  // found.
  script.send(R"({"message":{"content":" trailing"}})");
  provider.on("POST", "/base/api/chat", script);
  auto reply = chat_turn(request(ProviderKind::quarnex));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  // The "c" prefix shows that the call was read out of the text; a call from the stream's own
  // tool_calls would be "l0".
  EXPECT_EQ(reply->tool_calls[0].id, "c0");
}

TEST_F(ChatTurn, NativeErrorLineFailsTheTurn) {
  Script script = Script::stream_head("application/x-ndjson");
  // The error arrives after some text was already received, and still fails the turn as a whole.
  // Its message is passed on as it stands, without the provider's name.
  script.send(R"({"message":{"content":"a"}})" "\n" R"({"error":"model not found"})" "\n");
  provider.on("POST", "/base/api/chat", script);
  auto reply = chat_turn(request(ProviderKind::quarnex));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "model not found");
}

// One provider answer that must fail the turn, with the error text expected from it.
struct ErrorCase {
  const char* name;
  ProviderKind kind;
  int status;
  const char* body;
  const char* expected;
  bool prefix = false;  // the rest is the JSON parser's own wording
};

class TurnErrors : public ::testing::TestWithParam<ErrorCase> {};

// One server answers any path with the case's status and body, so every provider's format can be
// tested against it. The fixture is not used, and the request is built without an app.
TEST_P(TurnErrors, NameTheProviderStatusAndBody) {
  const ErrorCase& c = GetParam();
  fakes::FakeHttpServer provider;
  provider.otherwise(Script::respond(c.status, c.body));
  ScopedEnv openai("ZADORUZA_OPENAI_URL", provider.url("/v1/chat/completions"));
  set_anthropic_base_for_tests(provider.url());
  std::vector<AgentMessage> messages = {UserMessage{"hi", {}}};
  ChatTurnRequest turn;
  turn.kind = c.kind;
  turn.model = "m";
  // Two cases repeat this exact value in the body, to check that it is taken out of the error
  // text.
  turn.api_key = "secret-key-123";
  turn.base_url = provider.url("/base");
  turn.messages = messages;
  turn.cancel = CancellationToken::make();
  if (c.kind == ProviderKind::quarnex) turn.api_key.reset();
  auto reply = chat_turn(turn);
  // Reset before the first ASSERT, because a failing ASSERT returns from the function and would
  // leave the setting in place for later tests.
  set_anthropic_base_for_tests(std::nullopt);
  ASSERT_FALSE(reply.ok());
  if (c.prefix) {
    EXPECT_TRUE(reply.error().starts_with(c.expected)) << reply.error();
  } else {
    EXPECT_EQ(reply.error(), c.expected);
  }
}

// The text is the provider's name, status code, reason phrase and body. 529 has no standard
// phrase, hence the placeholder. A 200 answer that is not JSON fails as a parse error. Where the
// body repeats the key, just the key is replaced: "key=secret-key-123&x=1" becomes
// "key=[redacted]&x=1".
INSTANTIATE_TEST_SUITE_P(
    Cases, TurnErrors,
    ::testing::Values(
        ErrorCase{"openai_401", ProviderKind::openai, 401, R"({"error":"bad key"})", R"(OpenAI 401 Unauthorized: {"error":"bad key"})"},
        ErrorCase{"openai_parse", ProviderKind::openai, 200, "<html>", "OpenAI parse: ", true},
        ErrorCase{"anthropic_529", ProviderKind::anthropic, 529, "overloaded", "Anthropic 529 <unknown status code>: overloaded"},
        ErrorCase{"gemini_key_echoed", ProviderKind::gemini, 400, "bad request for key=secret-key-123&x=1",
                  "Gemini 400 Bad Request: bad request for key=[redacted]&x=1"},
        ErrorCase{"openai_key_echoed", ProviderKind::openai, 429, "rate limit for secret-key-123",
                  "OpenAI 429 Too Many Requests: rate limit for [redacted]"},
        ErrorCase{"native_500", ProviderKind::quarnex, 500, "boom", "Quarnex 500 Internal Server Error: boom"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatTurn, TransportFailureNamesTheProvider) {
  std::string closed;
  {
    // The server lives only inside this block, so its address is a real port on which nothing
    // listens any more.
    fakes::FakeHttpServer gone;
    closed = gone.url("/v1/chat/completions");
  }
  ScopedEnv url("ZADORUZA_XAI_URL", closed);
  auto reply = chat_turn(request(ProviderKind::xai, "k"));
  ASSERT_FALSE(reply.ok());
  // Only the prefix is compared, since the rest of the message is the transport's own wording.
  EXPECT_TRUE(reply.error().starts_with("xAI: ")) << reply.error();
  auto native = request(ProviderKind::quarnex);
  native.base_url = closed;
  auto local = chat_turn(native);
  ASSERT_FALSE(local.ok());
  EXPECT_TRUE(local.error().starts_with("Quarnex: ")) << local.error();
}

// Both endpoints are plain HTTP on a public host, so the turn must fail instead of sending the
// key. Gemini is tested through base_url because its key is part of the URL.
TEST_F(ChatTurn, KeysTravelOnlyOverPrivateChannels) {
  auto openai = request(ProviderKind::openai, "sk-live");
  openai.url_override = "http://example.com/v1/chat/completions";
  auto reply = chat_turn(openai);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "OpenAI: the API key is sent only over HTTPS or to a loopback address, not to this endpoint");
  auto gemini = request(ProviderKind::gemini, "g-live");
  gemini.base_url = "http://example.com/models";
  reply = chat_turn(gemini);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Gemini: the API key is sent only over HTTPS or to a loopback address, not to this endpoint");
  EXPECT_TRUE(provider.requests().empty());
}

// Compares a streaming format with two that wait for a complete answer: a cancel keeps what the
// stream already delivered, while the others have nothing to return and fail.
TEST_F(ChatTurn, CancelEndsAStalledTurnInEveryFormat) {
  Script stalled_stream = Script::stream_head("application/x-ndjson");
  stalled_stream.send(R"({"message":{"content":"partial"}})" "\n").stall();
  provider.on("POST", "/base/api/chat", stalled_stream);
  provider.otherwise(Script::never_answer());
  ScopedEnv url("ZADORUZA_MISTRAL_URL", provider.url("/v1/chat/completions"));
  for (ProviderKind kind : {ProviderKind::quarnex, ProviderKind::mistral, ProviderKind::gemini}) {
    auto turn = request(kind, "k");
    // The server is shared by all rounds, so the wait below needs the count from before this turn.
    const size_t before = provider.requests().size();
    // The kind and the token are copied into the thread; the rest is captured by reference, which
    // works because the thread is joined within the same round.
    std::thread canceller([&, kind, token = turn.cancel] {
      // Cancel once the request is in flight (for the stream: once its first line was read).
      if (kind == ProviderKind::quarnex) {
        // Waiting for the request alone would be too early here: a cancel before the first line is
        // read would lose "partial". This kind runs first, so the recorder holds no events from
        // other rounds.
        events.wait_until([](const auto& seen) { return !seen.empty(); });
      } else {
        provider.wait_for_requests(before + 1);
      }
      token->cancel();
    });
    auto reply = chat_turn(turn);
    // Joined before any ASSERT can return, because destroying a thread that is still joinable ends
    // the whole program.
    canceller.join();
    EXPECT_TRUE(turn.cancel->is_cancelled());
    if (kind == ProviderKind::quarnex) {
      // A cancelled stream is a success with partial text, so a caller has to look at the token to
      // tell it from a finished turn.
      ASSERT_TRUE(reply.ok());
      EXPECT_EQ(reply->text, "partial");
    } else {
      EXPECT_FALSE(reply.ok());
    }
  }
}

}  // namespace
}  // namespace velto
