#include "providers/stream_pump.hpp"

#include <gtest/gtest.h>

#include "providers/openai.hpp"
#include "quarnex_client/local_chat.hpp"

namespace velto {
namespace {

// A body played from memory: the pieces in order, then how the body ends.
class MemoryBody : public http::ChunkSource {
 public:
  MemoryBody(std::vector<std::string> pieces, http::ReadState ending = http::ReadState::end, std::string error = {})
      : pieces_(std::move(pieces)), ending_(ending), error_(std::move(error)) {}
  http::BodyChunk next_chunk() override {
    if (next_ < pieces_.size()) return {http::ReadState::data, pieces_[next_++], {}};
    return {ending_, {}, error_};
  }

 private:
  std::vector<std::string> pieces_;
  http::ReadState ending_;
  std::string error_;
  size_t next_ = 0;
};

// Chunks rendered as "T:piece", "D:full", "A", "E:message".
std::vector<std::string> pump(std::vector<std::string> pieces, LineRule rule, const EventRule& on_event,
                              http::ReadState ending = http::ReadState::end, size_t max_line = 1 << 20) {
  MemoryBody body(std::move(pieces), ending, "connection reset");
  std::vector<std::string> out;
  pump_stream(
      body, rule, on_event,
      [&](StreamChunk chunk) {
        const char* tag[] = {"T:", "D:", "A", "E:"};
        out.push_back(tag[static_cast<int>(chunk.kind)] + chunk.text);
      },
      max_line);
  return out;
}

std::string sse(const std::string& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + json(content).dump() + "}}]}\n\n";
}

TEST(StreamPump, EverySplitOfTheBodyGivesTheSameChunks) {
  // Multi-byte characters, CR LF line ends, an event name, a comment and "data:" without a space.
  const std::string body = "event: delta\r\n" + sse("h\xC3\xA9llo ") + ": keep-alive\n" +
                           "data:{\"choices\":[{\"delta\":{\"content\":\"w\xE2\x82\xACrld\"}}]}\r\n\r\n" +
                           "data: [DONE]\n";
  const std::vector<std::string> expected = {"T:h\xC3\xA9llo ", "T:w\xE2\x82\xACrld", "D:h\xC3\xA9llo w\xE2\x82\xACrld"};
  ASSERT_EQ(pump({body}, LineRule::cloud_sse, openai_event), expected);
  for (size_t a = 1; a < body.size(); ++a) {
    for (size_t b = a; b < body.size(); b += 7) {
      std::vector<std::string> pieces = {body.substr(0, a), body.substr(a, b - a), body.substr(b)};
      ASSERT_EQ(pump(pieces, LineRule::cloud_sse, openai_event), expected) << a << "," << b;
    }
  }
}

TEST(StreamPump, CloudRuleCases) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> expected;
    http::ReadState ending = http::ReadState::end;
  };
  const Case cases[] = {
      {"no [DONE]: the body's end is the answer's end", {sse("a") + sse("b")}, {"T:a", "T:b", "D:ab"}},
      {"a last line without its line feed is dropped", {sse("a") + "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"},
       {"T:a", "D:a"}},
      {"[DONE] without a space", {sse("a") + "data:[DONE]\n" + sse("late")}, {"T:a", "D:a"}},
      {"non-JSON data is skipped", {"data: not json\n" + sse("a")}, {"T:a", "D:a"}},
      {"blank data is skipped", {"data:   \n" + sse("a")}, {"T:a", "D:a"}},
      {"empty choices and missing content add nothing",
       {"data: {\"choices\":[]}\n" + std::string("data: {\"choices\":[{\"delta\":{}}]}\n") + sse("a")},
       {"T:a", "D:a"}},
      {"an error object ends the answer after the pieces sent",
       {sse("a") + "data: {\"error\":{\"message\":\"overloaded\"}}\n" + sse("b")}, {"T:a", "E:overloaded"}},
      {"a bare error string is not an error", {"data: {\"error\":\"x\"}\n" + sse("a")}, {"T:a", "D:a"}},
      {"invalid UTF-8 arrives as U+FFFD", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n"},
       {"T:a\xEF\xBF\xBD", "D:a\xEF\xBF\xBD"}},
      {"a read failure", {sse("a")}, {"T:a", "E:stream error: connection reset"}, http::ReadState::failed},
      {"cancellation", {sse("a")}, {"T:a", "A"}, http::ReadState::cancelled},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pump(c.pieces, LineRule::cloud_sse, openai_event, c.ending), c.expected) << c.name;
  }
}

TEST(StreamPump, LocalSseRuleNeedsOneSpaceAndFailsOnAnyErrorMember) {
  const std::string piece = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n";
  EXPECT_EQ(pump({"data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n" + piece + "data: [DONE]\n"},
                 LineRule::local_sse, local_native_event),
            (std::vector<std::string>{"T:a", "D:a"}));
  EXPECT_EQ(pump({piece + "data: {\"error\":null}\n"}, LineRule::local_sse, local_native_event),
            (std::vector<std::string>{"T:a", "E:native stream error"}));
  EXPECT_EQ(pump({"data: {\"error\":{\"message\":\"out of memory\"}}\n"}, LineRule::local_sse, local_native_event),
            (std::vector<std::string>{"E:out of memory"}));
  // The rest after "data: " is not trimmed again, so "[DONE]" must follow the space directly.
  EXPECT_EQ(pump({piece + "data:  [DONE]\n" + piece}, LineRule::local_sse, local_native_event),
            (std::vector<std::string>{"T:a", "T:a", "D:aa"}));
}

TEST(StreamPump, NdjsonRuleSendsThePieceBeforeDoneAndEndsOnAnErrorString) {
  EXPECT_EQ(pump({"{\"message\":{\"content\":\"a\"}}\n\n{\"message\":{\"content\":\"b\"},\"done\":true}\n{\"message\":"
                  "{\"content\":\"late\"}}\n"},
                 LineRule::ndjson, local_compat_event),
            (std::vector<std::string>{"T:a", "T:b", "D:ab"}));
  EXPECT_EQ(pump({"{\"done\":true,\"error\":\"x\"}\n"}, LineRule::ndjson, local_compat_event),
            (std::vector<std::string>{"D:"}));
  EXPECT_EQ(pump({"{\"message\":{\"content\":\"a\"}}\nnot json\n{\"error\":\"model not found\"}\n"}, LineRule::ndjson,
                 local_compat_event),
            (std::vector<std::string>{"T:a", "E:model not found"}));
}

TEST(StreamPump, AnOversizedLineEndsTheAnswerInsteadOfGrowingWithoutBound) {
  std::vector<std::string> pieces(10, std::string(100, 'x'));
  auto got = pump(pieces, LineRule::cloud_sse, openai_event, http::ReadState::end, 256);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("E:stream error: ", 0), 0u) << got[0];
}

}  // namespace
}  // namespace velto
