/*
 * Checks the message protocol between a web page and the native side, in both directions. Text
 * from a page is decoded into one of several message types or refused with an error text, and a
 * command is answered through a callback that fires once. Events for a page become ASCII-only JSON
 * records that wait in a WindowEventQueue until the page is ready, or go out in batches through an
 * EventOutbox. Each outbox record can carry a ticket from an EventBacklog, which counts its bytes
 * until the page has handled them and makes producers wait when too many are outstanding.
 */
#include "webui/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/event_backlog.hpp"

namespace velto::webui {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  const char* error;  // empty: decodes
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// rfind with position 0 is a prefix test. The table can therefore give just the fixed start of a
// message where the rest depends on the JSON parser.
TEST_P(DecodeTest, MalformedMessagesAnswerAnErrorText) {
  auto decoded = decode_bridge_message(GetParam().text);
  if (std::string(GetParam().error).empty()) {
    EXPECT_TRUE(decoded.ok()) << decoded.error();
  } else {
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().rfind(GetParam().error, 0), 0u) << decoded.error();
  }
}

// Missing and null "args" both decode, while an array or a text is refused. A part decodes
// although its text is cut-off JSON, because the slice is not parsed at this stage. The 100000
// nested brackets have to come back as an error instead of exhausting the stack. The case names
// become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeTest,
    ::testing::Values(
        DecodeCase{"invoke", R"({"kind":"invoke","cmd":"load_settings","args":{"a":1}})", ""},
        DecodeCase{"invoke_no_args", R"({"kind":"invoke","cmd":"x"})", ""},
        DecodeCase{"invoke_null_args", R"({"kind":"invoke","cmd":"x","args":null})", ""},
        DecodeCase{"emit", R"({"kind":"emit","event":"popout-ready","payload":{"id":"a"}})", ""},
        DecodeCase{"ready", R"({"kind":"ready"})", ""},
        DecodeCase{"ready_of_a_page", R"({"kind":"ready","page":"p1"})", ""},
        DecodeCase{"events", R"({"kind":"events","page":"p1"})", ""},
        DecodeCase{"page_not_text", R"({"kind":"events","page":7})", "malformed bridge message: \"page\" must be a string"},
        DecodeCase{"not_json", "{kind:", "malformed bridge message: "},
        DecodeCase{"number", "42", "malformed bridge message: expected an object"},
        DecodeCase{"null", "null", "malformed bridge message: expected an object"},
        DecodeCase{"no_kind", R"({"cmd":"x"})", "malformed bridge message: \"kind\" must be a string"},
        DecodeCase{"unknown_kind", R"({"kind":"exec"})", "malformed bridge message: unknown kind \"exec\""},
        DecodeCase{"no_cmd", R"({"kind":"invoke"})", "malformed bridge message: \"cmd\" must be a string"},
        DecodeCase{"cmd_number", R"({"kind":"invoke","cmd":7})", "malformed bridge message: \"cmd\" must be"},
        DecodeCase{"args_array", R"({"kind":"invoke","cmd":"x","args":[1]})",
                   "malformed bridge message: \"args\" must be an object"},
        DecodeCase{"args_text", R"({"kind":"invoke","cmd":"x","args":"{}"})", "malformed bridge message: \"args\""},
        DecodeCase{"emit_bad_name", R"({"kind":"emit","event":"a b"})", "Event name must include only"},
        DecodeCase{"emit_empty_name", R"({"kind":"emit","event":""})", "Event name must include only"},
        DecodeCase{"emit_no_name", R"({"kind":"emit"})", "malformed bridge message: \"event\""},
        DecodeCase{"bom", "\xEF\xBB\xBF{\"kind\":\"ready\"}", "malformed bridge message: "},
        DecodeCase{"trailing", R"({"kind":"ready"} x)", "malformed bridge message: "},
        DecodeCase{"bad_utf8", "{\"kind\":\"invoke\",\"cmd\":\"\xff\"}", "malformed bridge message: "},
        DecodeCase{"deep", std::string(100000, '[') + std::string(100000, ']'), "malformed bridge message: "},
        DecodeCase{"part", R"({"kind":"part","page":"p1","call":3,"text":"{\"ki","last":false})", ""},
        DecodeCase{"part_call_negative", R"({"kind":"part","call":-1,"text":""})",
                   "malformed bridge message: \"call\" must be a whole number"},
        DecodeCase{"part_call_fraction", R"({"kind":"part","call":1.5,"text":""})",
                   "malformed bridge message: \"call\" must be a whole number"},
        DecodeCase{"part_no_text", R"({"kind":"part","call":1})", "malformed bridge message: \"text\" must be a string"},
        DecodeCase{"part_last_text", R"({"kind":"part","call":1,"text":"","last":"yes"})",
                   "malformed bridge message: \"last\" must be true or false"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, KeepsTheArgumentsAndThePayloadOrder) {
  auto invoke = decode_bridge_message(R"({"kind":"invoke","cmd":"save_settings","args":{"settings":{"b":1,"a":2}}})");
  ASSERT_TRUE(invoke.ok());
  const auto& message = std::get<InvokeMessage>(*invoke);
  EXPECT_EQ(message.cmd, "save_settings");
  EXPECT_EQ(message.args["settings"]["a"], 2);
  auto emit = decode_bridge_message(R"({"kind":"emit","event":"layout-changed","payload":{"z":1,"a":2}})");
  ASSERT_TRUE(emit.ok());
  // The payload comes back with "z" before "a", so the sender's member order survives decoding.
  EXPECT_EQ(dump_compact(std::get<EmitMessage>(*emit).payload), R"({"z":1,"a":2})");
  auto bare = decode_bridge_message(R"({"kind":"emit","event":"x"})");
  // An event without a payload carries null.
  EXPECT_TRUE(std::get<EmitMessage>(*bare).payload.is_null());
  auto pull = decode_bridge_message(R"({"kind":"events","page":"p7"})");
  EXPECT_EQ(std::get<PullMessage>(*pull).page, "p7");
  auto ready = decode_bridge_message(R"({"kind":"ready","page":"p7"})");
  EXPECT_EQ(std::get<ReadyMessage>(*ready).page, "p7");
}

// A JSON object keeps one value per name, here the last, so "workerId" reads "b" and the
// repetition would go unnoticed. The decoder records each one with its path below the arguments,
// where "[]" stands for a step into an array. The doubled top-level "kind" is outside the
// arguments and is not listed, which leaves two entries.
TEST(Decode, NotesMembersRepeatedInsideTheArguments) {
  auto invoke = decode_bridge_message(
      R"({"kind":"invoke","cmd":"go_fabric_work_once","kind":"invoke","args":{"args":{"workerId":"a","workerId":"b"},"x":[{"y":1,"y":2}]}})");
  ASSERT_TRUE(invoke.ok()) << invoke.error();
  const auto& message = std::get<InvokeMessage>(*invoke);
  EXPECT_EQ(message.args["args"]["workerId"], "b");
  ASSERT_EQ(message.repeated.size(), 2u);
  EXPECT_EQ(message.repeated[0].path, std::vector<std::string>{"args"});
  EXPECT_EQ(message.repeated[0].name, "workerId");
  EXPECT_EQ(message.repeated[1].path, (std::vector<std::string>{"x", "[]"}));
  EXPECT_EQ(message.repeated[1].name, "y");
}

TEST(Replies, AreOneJsonObjectEach) {
  EXPECT_EQ(reply_ok(ordered_json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_ok(nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_error("Command x not found"), R"({"ok":false,"error":"Command x not found"})");
}

TEST(EventRecord, EscapesEverythingOutsideAscii) {
  ordered_json payload = {{"text", "h\xC3\xA9llo \xE2\x80\xA8 </script>"}, {"bad", std::string("\xff")}};
  auto record = event_record("agent-token", payload);
  EXPECT_EQ(record.rfind("[\"agent-token\",", 0), 0u);
  // The loop variable is unsigned on purpose: as a signed char, a byte from 0x80 up would be
  // negative and pass the comparison.
  for (unsigned char c : record) EXPECT_LT(c, 0x80);
  EXPECT_NE(record.find("\\u00e9"), std::string::npos);
  EXPECT_NE(record.find("\\u2028"), std::string::npos);
  EXPECT_NE(record.find("\\ufffd"), std::string::npos);
}

TEST(EventRecord, CarriesEveryPayloadBackUnchanged) {
  const std::vector<ordered_json> payloads = {
      {{"data", std::string(70000, 'a') + "\"quote\" back\\slash \x01\x1f\x7f tab\t\r\n"}, {"paneId", "p"}},
      {{"data", "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8D\xAE caf\xC3\xA9"}, {"paneId", "p\xC3\xA9"}},
      {{"id", "x"}, {"n", 3}, {"ok", true}, {"none", nullptr}, {"f", 1.5}},
      {{"nested", {{"list", {1, "two", nullptr}}}}},
      ordered_json::array({"a", 1}),
      "text",
      nullptr,
  };
  for (const auto& payload : payloads) {
    auto record = event_record("term-output", payload);
    for (unsigned char c : record) ASSERT_LT(c, 0x80) << payload.dump();
    auto parsed = ordered_json::parse(record);
    ASSERT_TRUE(parsed.is_array() && parsed.size() == 2) << record.substr(0, 200);
    EXPECT_EQ(parsed[0], "term-output");
    EXPECT_EQ(parsed[1], payload) << record.substr(0, 200);
  }
}

// Letters, digits, "-", "/", ":" and "_" pass. The empty name, a space, a dot, a quote and a
// non-ASCII letter do not.
TEST(EventName, AllowsTheInterfaceAlphabet) {
  for (const char* good : {"agent-token", "popout-ready", "a/b:c_d", "X9"}) EXPECT_TRUE(valid_event_name(good));
  for (const char* bad : {"", "a b", "a.b", "a\"b", "é"}) EXPECT_FALSE(valid_event_name(bad));
}

TEST(AnswerOnce, ForwardsTheFirstAnswerOnly) {
  std::vector<std::pair<bool, ordered_json>> seen;
  {
    // Copies share one answered state, so the call through the copy is ignored as well. The inner
    // scope destroys both copies before the check, which also shows that no fallback follows a
    // real answer.
    auto reply = answer_once([&](bool ok, const ordered_json& v) { seen.emplace_back(ok, v); }, "lost");
    auto copy = reply;
    reply(true, 1);
    copy(false, "again");
    reply(true, 2);
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_EQ(seen[0].second, 1);
}

// When the last copy goes away unanswered, the callback gets false and the fallback text. This way
// a dropped command still ends with a reply.
TEST(AnswerOnce, AnswersTheFallbackWhenNobodyReplied) {
  std::vector<std::pair<bool, ordered_json>> seen;
  {
    auto reply = answer_once([&](bool ok, const ordered_json& v) { seen.emplace_back(ok, v); }, "command x ended");
    auto copy = reply;
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].first);
  EXPECT_EQ(seen[0].second, "command x ended");
}

TEST(AnswerOnce, RacingThreadsStillAnswerOnce) {
  std::atomic<int> answers{0};
  {
    auto reply = answer_once([&](bool, const ordered_json&) { ++answers; }, "lost");
    std::vector<std::thread> threads;
    // Each thread holds its own copy of the reply, and the callback may run on any of them, hence
    // the atomic counter.
    for (int i = 0; i < 8; ++i) threads.emplace_back([reply] { reply(true, nullptr); });
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(answers.load(), 1);
}

// Before the page is ready, offer keeps the record and returns nothing. mark_ready hands over what
// was kept, and from then on offer gives the record straight back for the caller to deliver.
TEST(WindowEventQueue, QueuesUntilReadyThenDeliversInOrder) {
  WindowEventQueue queue;
  EXPECT_FALSE(queue.offer("a").has_value());
  EXPECT_FALSE(queue.offer("b").has_value());
  EXPECT_EQ(queue.mark_ready(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(queue.offer("c"), std::optional<std::string>("c"));
  EXPECT_TRUE(queue.mark_ready().empty());
}

// Records meant for the old document are dropped, and readiness is lost too, so "new" is held
// until the next mark_ready.
TEST(WindowEventQueue, NavigationDropsTheQueueAndWaitsForTheNewPage) {
  WindowEventQueue queue;
  queue.offer("old");
  queue.navigated();
  EXPECT_EQ(queue.pending(), 0u);
  queue.mark_ready();
  queue.navigated();
  EXPECT_FALSE(queue.ready());
  EXPECT_FALSE(queue.offer("new").has_value());
  EXPECT_EQ(queue.mark_ready(), std::vector<std::string>{"new"});
}

TEST(WindowEventQueue, APageThatNeverGetsReadyKeepsOnlyTheNewest) {
  // With room for 3, offering five records pushes out "1" and "2", the oldest.
  WindowEventQueue queue(3);
  for (const char* e : {"1", "2", "3", "4", "5"}) queue.offer(e);
  EXPECT_EQ(queue.mark_ready(), (std::vector<std::string>{"3", "4", "5"}));
}

TEST(EventOutbox, OnePartAtATimeHoldingItsTicketsUntilThePageHasHandledIt) {
  EventBacklog backlog;
  EventOutbox outbox;
  // Each record is 3 bytes long and holds a ticket of that size, so the backlog starts at 15.
  for (std::string record : {"[1]", "[2]", "[3]", "[4]", "[5]"}) outbox.push(record, backlog.hold(record.size()));
  outbox.push("[6]", nullptr);  // an event from a page: nobody waits for it

  auto first = outbox.take(10, 10);  // within 10 bytes: "[[1],[2]]" is 9
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->body, "[[1],[2]]");
  EXPECT_FALSE(outbox.take(10, 10).has_value()) << "a second part while the first is out";
  // Taking a part does not release its tickets; all 15 bytes still count until the page has
  // answered.
  EXPECT_EQ(backlog.bytes(), 15u);

  // Releases the two records of the first part: 15 - 6 = 9.
  outbox.done(first->serial);
  EXPECT_EQ(backlog.bytes(), 9u);
  auto second = outbox.take(1000, 2);  // at most two records
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body, "[[3],[4]]");
  EXPECT_TRUE(ordered_json::parse(second->body).is_array());
  // A serial that does not match the part in flight is ignored, so the next take still gives
  // nothing.
  outbox.done(second->serial + 7);  // not this part's answer
  EXPECT_FALSE(outbox.take(1000, 10).has_value());
  outbox.done(second->serial);

  auto rest = outbox.take(1, 10);  // a record larger than a part still goes, alone
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->body, "[[5]]");
  outbox.done(rest->serial);
  // The last record came without a ticket, so the backlog is already at 0 while it is out.
  EXPECT_EQ(outbox.take(1, 10)->body, "[[6]]");
  EXPECT_EQ(backlog.bytes(), 0u);
}

TEST(EventOutbox, APageThatGoesAwayReleasesEverythingItHeld) {
  EventBacklog backlog;
  EventOutbox outbox;
  outbox.push("running", backlog.hold(7));
  outbox.push("waiting", backlog.hold(7));
  // "running" in brackets takes 9 bytes, over the limit of 8, so it goes alone and "waiting" stays
  // queued. drop then has to release both the part in flight and the queue.
  auto part = outbox.take(8, 10);
  ASSERT_TRUE(part.has_value());
  outbox.drop();  // navigated or closed while the part was running
  EXPECT_EQ(backlog.bytes(), 0u);
  EXPECT_TRUE(outbox.empty());
  outbox.done(part->serial);  // the old page's late answer changes nothing
  outbox.push("next", backlog.hold(4));
  ASSERT_TRUE(outbox.take(100, 10).has_value());
  EXPECT_EQ(backlog.bytes(), 4u);
  // A window record that goes away drops its tickets with it.
  { EventOutbox gone = std::move(outbox); }
  EXPECT_EQ(backlog.bytes(), 0u);
}

TEST(EventBacklog, AProducerWaitsForRoomOrUntilItIsStopped) {
  EventBacklog backlog;
  auto held = backlog.hold(100);
  std::atomic<bool> stop{false};
  // -1 means no result yet, 1 means there was room and 0 means the wait was stopped.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = backlog.wait_for_room(50, [&] { return stop.load(); }) ? 1 : 0; });
  // Room has to be made before the join, or the waiter would never return. The result is 1 whether
  // the thread began waiting before or after this line.
  held.reset();
  waiter.join();
  EXPECT_EQ(result.load(), 1);

  held = backlog.hold(100);
  std::thread stopped([&] { result = backlog.wait_for_room(50, [&] { return stop.load(); }) ? 1 : 0; });
  // Setting the flag does not wake the backlog, so a thread already waiting has to check the
  // condition again by itself.
  stop = true;
  stopped.join();
  EXPECT_EQ(result.load(), 0);
  // The limit is inclusive: 100 bytes are still held, and a limit of 100 counts as room.
  EXPECT_TRUE(backlog.wait_for_room(100, [] { return false; }));
}

}  // namespace
}  // namespace velto::webui
