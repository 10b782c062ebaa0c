// The verify command of an agent loop and the texts of its two gates: the advisory
// auto-verify after each step that changed files, and the final lint check. The loop emits
// the texts and runs the command with `run_verify_command`.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velto {

// The first project file directly in the workspace decides: Cargo.toml, package.json
// (its lint script, else tsc with a tsconfig.json, else the build), pyproject.toml, setup.py,
// go.mod.
std::optional<std::string> detect_verify_command(const std::filesystem::path& workspace);

// The run's own command (trimmed) when not blank, else the detected one.
std::optional<std::string> resolve_verify_command(std::string_view verify_cmd, const std::filesystem::path& workspace);

// "🔎 verify gate active: <command>\n", or the notice that completion is not gated.
std::string verify_banner(const std::optional<std::string>& command);

// On unless ZADORUZA_AUTOVERIFY is exactly "0".
bool auto_verify_enabled();

// The issue lines of a verify output: errors, warnings and source positions of Rust,
// TypeScript and Python files; each trimmed and cut to 200 bytes, equal texts once.
std::set<std::string> verify_issues(std::string_view output);

// The auto-verify check of one loop call: it remembers the issues of the previous check so
// that each summary says what was fixed and what is new.
class AutoVerify {
 public:
  // "\n🔁 auto-verify: <command>\n", emitted before the run.
  static std::string start_token(const std::string& command);

  // "✓ verify clean." or "⚠ verify: <n> issue(s).", then the FIXED and NEW lists (at most
  // 15 issues each, with their full counts). The current issues become the previous ones.
  std::string summarize(bool passed, std::string_view output);

  // "↳ <summary>\n" for the interface and the advisory message for the transcript.
  static std::string echo_token(const std::string& summary);
  static std::string transcript_text(const std::string& summary);

 private:
  std::set<std::string> previous_;
};

// The final gate's texts: the status detail and token before the run, the verdict token
// after it, and the user message that gives the model one more turn after a failure.
std::string lint_status_detail(const std::string& command);
std::string lint_start_token(const std::string& command);
std::string lint_verdict_token(bool passed, const std::string& output);
std::string lint_retry_text(const std::string& output);

}  // namespace velto
