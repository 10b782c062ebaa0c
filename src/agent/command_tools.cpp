/*
 * Runs shell commands in the workspace for the model's command tool and for the verify gates. Both
 * go through run_shell, so they share its limits and its handling of cancellation. They differ in
 * the result: the tool gets one text with the exit code inside, while a verify run gets a pass
 * flag beside the text.
 */
#include "agent/command_tools.hpp"

#include <optional>

#include "agent/conversation.hpp"
#include "agent/file_tools.hpp"
#include "agent/tool_executor.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

// Each stream keeps more than the result can show, so the cut falls on the result's limit.
constexpr size_t kStreamCap = 256 * 1024;

// Without an output, spawn_error says why; with one, it is empty.
struct ShellRun {
  std::optional<process::Output> output;
  std::string spawn_error;
};

ShellRun run_shell(const std::filesystem::path& workspace, const std::string& command,
                   std::chrono::milliseconds timeout, const CancelToken& cancel) {
  // The kernel would end the command at a NUL, running something other than what was checked.
  if (command.find('\0') != std::string::npos) return {std::nullopt, "the command contains a NUL byte"};
  process::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", command};
  options.cwd = workspace;
  // A command that waits for input reads end of file at once instead of hanging until the timeout.
  options.in = process::Stdio::null;
  options.without_provider_secrets = true;
  process::RunLimits limits{
      .timeout = timeout, .cancel = cancel, .output_cap = kStreamCap, .end_group_with_child = true};
  auto output = process::run(options, limits);
  if (!output) return {std::nullopt, output.error()};
  return {std::move(*output), {}};
}

// Standard output, then the standard error under its heading when it says anything.
std::string combined_output(const process::Output& output) {
  // Output may hold arbitrary bytes; decoding makes it valid UTF-8, which JSON requires.
  std::string text = text::to_utf8_lossy(output.out);
  std::string err = text::to_utf8_lossy(output.err);
  if (!text::is_blank(err)) text += "\n[stderr]\n" + err;
  return text;
}

}  // namespace

std::string run_shell_command(const std::filesystem::path& workspace, const std::string& command,
                              std::chrono::milliseconds timeout, const CancelToken& cancel) {
  // Failures come back as bracketed text, not as errors, so the model can read them and react.
  // Cancellation and timeout are tested before the exit code, which says little about a command
  // that was stopped.
  ShellRun run = run_shell(workspace, command, timeout, cancel);
  if (!run.output) return "[failed to spawn: " + run.spawn_error + "]";
  if (run.output->cancelled) return "[cancelled]";
  if (run.output->timed_out) {
    // Whole seconds, rounded down: 1500 ms reads as "1s".
    return "[timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           "s]";
  }
  std::string text = combined_output(*run.output);
  // A command that prints "x" to standard error and exits with 1 yields "[stderr]", "x" and "[exit
  // 1]" on separate lines.
  text += "\n[exit " + std::to_string(run.output->status.shell_code()) + "]";
  return truncate_with_marker(text, kToolOutputLimit);
}

std::string run_command_tool(const ToolContext& context, const json& arguments) {
  return run_shell_command(context.workspace, tool_arg_text(arguments, "command"), kCommandTimeout, context.cancel);
}

VerifyRun run_verify_command(const std::filesystem::path& workspace, const std::string& command,
                             std::chrono::milliseconds timeout, const CancelToken& cancel) {
  ShellRun run = run_shell(workspace, command, timeout, cancel);
  // A command that cannot start, is cancelled or times out counts as not passed. Callers that must
  // tell a cancel from a real failure check their token, as both gates of the agent loop do.
  if (!run.output) return {false, "[verify failed to spawn: " + run.spawn_error + "]"};
  if (run.output->cancelled) return {false, "[verify cancelled]"};
  if (run.output->timed_out) {
    return {false, "[verify timed out after " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s]"};
  }
  // Only the exit status decides; text on standard error alone does not fail the check.
  return {run.output->status.success(), truncate_with_marker(combined_output(*run.output), kToolOutputLimit)};
}

// The form the agent loop uses, with the same time limit as the command tool.
VerifyRun run_verify_command(const std::filesystem::path& workspace, const std::string& command,
                             const CancelToken& cancel) {
  return run_verify_command(workspace, command, kCommandTimeout, cancel);
}

}  // namespace velto
