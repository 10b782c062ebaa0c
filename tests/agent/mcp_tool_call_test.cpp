/*
 * Checks what surrounds a call to an MCP tool: the shortened result, the journal line and the
 * error when the call cannot be made. A record is built first, then appended, and the file is read
 * back byte for byte.
 */
#include "agent/mcp_tool_call.hpp"

#include <sys/stat.h>

#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

using nlohmann::json;

class McpToolCall : public ToolFixture {};

TEST_F(McpToolCall, PreviewsKeepTwoHundredBytesOfASuccess) {
  EXPECT_EQ(mcp_result_preview(true, "short"), "short");
  EXPECT_EQ(mcp_result_preview(true, std::string(200, 'a')), std::string(200, 'a'));
  // The ellipsis is added on top of the 200 bytes kept.
  EXPECT_EQ(mcp_result_preview(true, std::string(500, 'a')), std::string(200, 'a') + "\u2026");
  // A character across byte 200 is left out whole.
  EXPECT_EQ(mcp_result_preview(true, std::string(199, 'a') + "\xC3\xA9" + "zz"), std::string(199, 'a') + "\u2026");
  // An error is kept in full, however long, behind its prefix.
  EXPECT_EQ(mcp_result_preview(false, std::string(500, 'e')), "ERROR: " + std::string(500, 'e'));
}

TEST_F(McpToolCall, AuditLinesAreAppendedToAPrivateJournal) {
  json arguments = {{"path", "/tmp/x"}, {"n", 1}};
  auto first = mcp_audit_record("fs", "read", arguments, true, std::string(500, 'r'));
  // The time is overwritten so that the whole line can be compared.
  first.ts = "2025-01-02T03:04:05+00:00";
  auto second = mcp_audit_record("fs", "write", json::object(), false, "denied");
  second.ts = "2025-01-02T03:04:06.5+00:00";
  append_mcp_audit(first);
  append_mcp_audit(second);
  auto path = mcp_audit_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.data_folder() / "mcp_audit.jsonl");
  // Only the length of the arguments is recorded, not their content: {"n":1,"path":"/tmp/x"} is 23
  // bytes and {} is 2.
  EXPECT_EQ(read_text(*path),
            "{\"args_len\":23,\"ok\":true,\"result_preview\":\"" + std::string(200, 'r') +
                "\u2026\",\"server\":\"fs\",\"tool\":\"read\",\"ts\":\"2025-01-02T03:04:05+00:00\"}\n"
                "{\"args_len\":2,\"ok\":false,\"result_preview\":\"ERROR: denied\",\"server\":\"fs\",\"tool\":\"write\","
                "\"ts\":\"2025-01-02T03:04:06.5+00:00\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(McpToolCall, WithoutAConnectionTheServerIsNotConnected) {
  EXPECT_EQ(run("mcp__fs__read_file", {{"path", "a"}}), "[error] MCP server 'fs' is not connected");
  // The id lacks the second "__" that separates server from tool, so it is refused before a server
  // is looked up.
  EXPECT_EQ(run("mcp__broken", json::object()), "[error] not an MCP tool id: mcp__broken");
  // Calls that reached no server are not audited.
  auto path = mcp_audit_path();
  ASSERT_TRUE(path);
  EXPECT_FALSE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace velto::testing
