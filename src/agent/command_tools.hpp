// Shell commands in the workspace: the `run_command` tool and the verify command run by the
// agent loop's gates. Both run "/bin/sh -c <command>" in the workspace folder with empty
// standard input, in their own process group, without the provider keys in their
// environment, at most 120 s; a time-out or a cancel kills the whole group.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "agent/tool_context.hpp"
#include "base/tasks.hpp"

namespace velto {

inline constexpr std::chrono::seconds kCommandTimeout{120};

// Standard output, "\n[stderr]\n" and standard error when that is not blank, then
// "\n[exit <code>]" (128 + signal for a child ended by a signal), cut to 16,000 bytes; or
// "[timed out after 120s]", "[failed to spawn: <error>]", "[cancelled]".
std::string run_command_tool(const ToolContext& context, const json& arguments);

struct VerifyRun {
  bool passed = false;
  std::string output;  // standard output and, when not blank, "\n[stderr]\n" and standard error; cut to 16,000 bytes
};

// (false, "[verify timed out after 120s]"), (false, "[verify failed to spawn: <error>]") or
// the run: passed exactly when the command exits with 0.
VerifyRun run_verify_command(const std::filesystem::path& workspace, const std::string& command,
                             const CancelToken& cancel = nullptr);

// The same runs with another limit, for tests and benchmarks of the mechanics.
std::string run_shell_command(const std::filesystem::path& workspace, const std::string& command,
                              std::chrono::milliseconds timeout, const CancelToken& cancel);
VerifyRun run_verify_command(const std::filesystem::path& workspace, const std::string& command,
                             std::chrono::milliseconds timeout, const CancelToken& cancel);

}  // namespace velto
