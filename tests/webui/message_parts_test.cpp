/*
 * Checks that a bridge message sent in slices is put together again and then decoded as if it had
 * come whole. MessageParts collects text per page and call number, returns nothing until the slice
 * marked last arrives, and then gives the decoded message or an error. Slices of one call must be
 * added in order, while different calls may interleave.
 */
#include "webui/message_parts.hpp"

#include <gtest/gtest.h>

namespace velto::webui {
namespace {

MessagePart part(std::string page, uint64_t call, std::string text, bool last) {
  return MessagePart{std::move(page), call, std::move(text), last};
}

// The text cut into `size`-byte parts of one call, all but the last answered with nothing.
Result<std::optional<BridgeMessage>> send_in_parts(MessageParts& parts, const std::string& text, size_t size) {
  for (size_t from = 0;; from += size) {
    // For 10 bytes in slices of 7, the first round has 7 >= 10, not last, and the second 14 >= 10,
    // last, with substr shortening it to 3. An empty text sends one last part.
    bool last = from + size >= text.size();
    auto added = parts.add(part("p1", 1, text.substr(from, size), last));
    // Also returns early on an error or a message that comes too soon, so that the caller's checks
    // see it.
    if (last || !added || *added) return added;
  }
}

TEST(MessageParts, JoinsTheSlicesOfACallIntoTheMessageTheyDescribe) {
  std::string records = "[";
  for (int i = 0; i < 200; ++i) records += (i ? "," : "") + std::string(R"({"id":"r)") + std::to_string(i) + R"(","t":"東京 🍮"})";
  records += "]";
  std::string text = R"({"kind":"invoke","cmd":"work_package_artifact_mirrors_save","args":{"records":)" + records + "}}";
  // Slices of one byte cut through the multi-byte characters, so a slice need not be valid UTF-8
  // by itself. Only the joined text is decoded.
  for (size_t size : {size_t{1}, size_t{7}, size_t{1000}, text.size()}) {
    MessageParts parts;
    auto joined = send_in_parts(parts, text, size);
    ASSERT_TRUE(joined.ok()) << joined.error();
    ASSERT_TRUE(joined->has_value()) << size;
    const auto& invoke = std::get<InvokeMessage>(**joined);
    EXPECT_EQ(invoke.cmd, "work_package_artifact_mirrors_save");
    EXPECT_EQ(invoke.args["records"], json::parse(records)) << size;
    EXPECT_EQ(parts.unfinished(), 0u);
  }
}

TEST(MessageParts, KeepsCallsAndPagesApart) {
  MessageParts parts;
  // Two calls of one page and a reloaded page's call with the same number, interleaved.
  ASSERT_FALSE(*parts.add(part("old", 1, R"({"kind":"emit",)", false)));
  ASSERT_FALSE(*parts.add(part("new", 1, R"({"kind":"invoke",)", false)));
  ASSERT_FALSE(*parts.add(part("new", 2, R"({"kind":"emit",)", false)));
  auto first = parts.add(part("new", 1, R"("cmd":"a"})", true));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(std::get<InvokeMessage>(**first).cmd, "a");
  auto second = parts.add(part("new", 2, R"("event":"e"})", true));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(std::get<EmitMessage>(**second).event, "e");
  // Both "new" calls are finished and forgotten; the one left over is call 1 of "old".
  EXPECT_EQ(parts.unfinished(), 1u);
  // The window showed a new document: what the old page left unfinished goes.
  parts.clear();
  EXPECT_EQ(parts.unfinished(), 0u);
  // With its beginning cleared, this last slice is a whole message of its own, and as such it is
  // not valid JSON.
  auto orphan = parts.add(part("old", 1, R"("event":"x"})", true));
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().rfind("malformed bridge message: ", 0), 0u) << orphan.error();
}

// The errors are those of decoding a whole message, plus one for a joined text that is itself a
// part, so slices cannot nest.
TEST(MessageParts, RefusesAWholeThatIsMalformedOrItselfAPart) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const auto& c : {
           Case{R"({"kind":"invoke","cmd":)", "malformed bridge message: "},
           Case{R"({"kind":"invoke","cmd":"x","args":[1]})", "malformed bridge message: \"args\" must be an object"},
           Case{R"({"kind":"part","page":"p1","call":9,"text":"{}","last":true})",
                "malformed bridge message: a part inside a part"},
       }) {
    MessageParts parts;
    auto joined = send_in_parts(parts, c.text, 5);
    ASSERT_FALSE(joined.ok()) << c.text;
    EXPECT_EQ(joined.error().rfind(c.error, 0), 0u) << joined.error();
    // A refused call is forgotten as well; otherwise its text would stay in memory.
    EXPECT_EQ(parts.unfinished(), 0u);
  }
}

}  // namespace
}  // namespace velto::webui
