/*
 * Checks small helpers that the agent code shares: turning a message into transcript text, cutting
 * text at a byte limit, joining a path to the workspace, building a path key and reading an
 * environment value. Each test feeds in literals and compares exact results, so a change of
 * separator or wording shows up here.
 */
#include "agent/conversation.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(Conversation, MessagesRenderForTheTranscript) {
  json long_args = {{"content", std::string(300, 'x')}};
  AgentMessage assistant = AssistantMessage{"Reading.", {{"c1", "read_file", std::nullopt, {{"path", "a.txt"}}},
                                                         {"c2", "write_file", std::nullopt, long_args}}};
  auto [role, text] = message_role_text(assistant);
  EXPECT_EQ(role, "assistant");
  // The compact JSON is 314 bytes: 12 before the x's, 300 x's and 2 after. The limit of 200
  // applies to the arguments of one call, not to the whole transcript, so the closing bracket
  // still follows the marker.
  std::string cut = truncate_with_marker(dump_compact(long_args), 200);
  EXPECT_EQ(text, "Reading.\n[tool_call read_file {\"path\":\"a.txt\"}]\n[tool_call write_file " + cut + "]");
  EXPECT_EQ(message_role_text(AgentMessage{ToolMessage{"c1", "read_file", "[ok] hi"}}),
            std::make_pair(std::string("tool"), std::string("[read_file] [ok] hi")));
  // The attached image adds nothing to the text.
  EXPECT_EQ(message_role_text(AgentMessage{UserMessage{"look", {{"image/png", "AAAA"}}}}).second, "look");
  EXPECT_EQ(message_role_text(AgentMessage{SystemMessage{"rules"}}).first, "system");
}

TEST(Conversation, TruncationCutsOnACharacterBoundary) {
  EXPECT_EQ(truncate_with_marker("abc", 3), "abc");
  EXPECT_EQ(truncate_with_marker("abcd", 3), "abc\n[...truncated]");
  // "é" is two bytes at offsets 2-3: a cut at 3 lands before it.
  EXPECT_EQ(truncate_with_marker("ab\xC3\xA9z", 3), "ab\n[...truncated]");
  // One three-byte character cannot fit in two bytes, so only the marker is left.
  EXPECT_EQ(truncate_with_marker("\xE6\x9D\xB1", 2), "\n[...truncated]");
}

struct PathCase {
  std::string path;
  const char* joined;  // empty: refused with `error`
  const char* error;
};

TEST(Conversation, WorkspaceRelativePaths) {
  const char* kAbsolute = "absolute paths are not allowed; use a path relative to the workspace";
  const char* kParent = "'..' is not allowed; stay inside the workspace";
  // Dots are judged by whole path parts: "a..b" and "..c" pass, "a/.." does not. The NUL row also
  // contains "..", so it fixes which check reports first; its length of 7 is given because a plain
  // literal would end at the NUL.
  const PathCase cases[] = {
      {"src/main.rs", "/ws/src/main.rs", ""},
      {"  notes.md \n", "/ws/notes.md", ""},
      {"./a/./b", "/ws/./a/./b", ""},
      {"", "/ws", ""},
      {"src\\lib.rs", "/ws/src/lib.rs", ""},
      {"a..b/..c", "/ws/a..b/..c", ""},
      {"/etc/passwd", "", kAbsolute},
      {"\\windows", "", kAbsolute},
      {"C:", "", kAbsolute},
      {"c:foo", "", kAbsolute},
      {"\\\\server\\share\\x", "", kAbsolute},
      {"//server/share", "", kAbsolute},
      {"..", "", kParent},
      {"a/../../b", "", kParent},
      {"a\\..\\b", "", kParent},
      {"a/..", "", kParent},
      {std::string("a\0/../x", 7), "", "NUL bytes are not allowed in paths"},
  };
  for (const auto& c : cases) {
    auto joined = workspace_relative_path("/ws", c.path);
    if (std::string(c.joined).empty()) {
      // The assertion ends the test here if a path was wrongly accepted, before error() is read
      // from a result that has none.
      ASSERT_FALSE(joined) << c.path;
      EXPECT_EQ(joined.error(), c.error) << c.path;
    } else {
      ASSERT_TRUE(joined) << c.path << ": " << joined.error();
      EXPECT_EQ(joined->string(), c.joined) << c.path;
    }
  }
}

TEST(Conversation, PathKeysIgnoreSeparatorsCaseAndBlanks) {
  EXPECT_EQ(path_key("  SRC\\Main.RS "), path_key("src/main.rs"));
  EXPECT_EQ(path_key("ÄÖ/ÉTÉ"), "äö/été");
  EXPECT_EQ(path_key("İ"), "i\xCC\x87");  // full case mapping, not one code point for one
}

TEST(Conversation, EnvNonEmptyTrims) {
  testing::ScopedEnv set("VELTO_TEST_VALUE", "  on \t");
  EXPECT_EQ(env_non_empty("VELTO_TEST_VALUE"), "on");
  // A value made only of blanks counts as unset.
  testing::ScopedEnv blank("VELTO_TEST_BLANK", " \n");
  EXPECT_FALSE(env_non_empty("VELTO_TEST_BLANK"));
  EXPECT_FALSE(env_non_empty("VELTO_TEST_UNSET_FOR_SURE"));
}

}  // namespace
}  // namespace velto
