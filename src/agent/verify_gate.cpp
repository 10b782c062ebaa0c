/*
 * Picks the shell command that checks a workspace and turns its output into texts for the user and
 * the model; it runs nothing itself. A caller resolves the command first, then passes the result
 * and output of each run to AutoVerify::summarize, which reduces the output to a set of issue
 * lines and compares it with the set kept from the call before. One AutoVerify object must
 * therefore serve a whole series of checks. The lint functions keep no state and pass the output
 * on unfiltered.
 */
#include "agent/verify_gate.hpp"

#include <vector>

#include "agent/conversation.hpp"
#include "base/env.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr size_t kIssueBytes = 200;
// Limits the lines shown, not the count in the heading: 20 new issues give "(20)" and 15 lines.
constexpr size_t kListedIssues = 15;
// The interpreter is python3: a stock Debian has no `python`, so that check could never pass.
constexpr const char* kPythonCheck = "ruff check . 2>&1 || python3 -m compileall -q .";

// Whether package.json names a script "lint" (any read of the file will do; an unreadable
// file has none).
bool has_lint_script(const std::filesystem::path& package_json) {
  auto text = read_file(package_json);
  return text && text::contains(*text, "\"lint\"");
}

// Expects a trimmed line, since the "warning" test looks at its very start. The word "error"
// counts anywhere in the line.
bool is_issue(std::string_view trimmed) {
  std::string lower = text::to_lower(trimmed);
  if (text::contains(lower, "error") || text::starts_with(lower, "warning") || text::contains(lower, ": warning")) {
    return true;
  }
  // Catches positions that carry no such word: in "src/main.rs:12:5" the marker ".rs:" is found at
  // 8 and the 1 after it makes the line an issue.
  for (std::string_view marker : {".rs:", ".ts:", ".tsx:", ".py:"}) {
    size_t at = lower.find(marker);
    if (at == std::string::npos) continue;
    // Only the first marker found counts: a digit must follow it somewhere.
    return lower.find_first_of("0123456789", at + marker.size()) != std::string::npos;
  }
  return false;
}

std::string issue_list(const std::vector<std::string>& issues) {
  std::string out;
  for (size_t i = 0; i < issues.size() && i < kListedIssues; ++i) {
    if (i > 0) out += "\n";
    out += "  - " + issues[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> detect_verify_command(const std::filesystem::path& workspace) {
  // The order of these tests is the precedence: a workspace with both Cargo.toml and package.json
  // gets the cargo command.
  if (workspace_has_file(workspace, "Cargo.toml")) return "cargo clippy --all-targets --quiet 2>&1 || cargo check --quiet";
  if (workspace_has_file(workspace, "package.json")) {
    if (has_lint_script(workspace / "package.json")) return "npm run lint";
    return workspace_has_file(workspace, "tsconfig.json") ? "npx tsc --noEmit" : "npm run build";
  }
  if (workspace_has_file(workspace, "pyproject.toml") || workspace_has_file(workspace, "setup.py")) return kPythonCheck;
  if (workspace_has_file(workspace, "go.mod")) return "go vet ./...";
  return std::nullopt;
}

std::optional<std::string> resolve_verify_command(std::string_view verify_cmd, const std::filesystem::path& workspace) {
  // A command of nothing but spaces trims to empty and so falls through to detection.
  std::string own = text::trim(verify_cmd);
  if (!own.empty()) return own;
  return detect_verify_command(workspace);
}

std::string verify_banner(const std::optional<std::string>& command) {
  if (!command) return "\u26a0 no verify/lint command set or detected \u2014 completion will not be gated.\n";
  return "\U0001F50E verify gate active: " + *command + "\n";
}

// An unset variable is an empty optional, which differs from "0", so the default is on; "false" or
// "00" leave it on too.
bool auto_verify_enabled() { return env::get("ZADORUZA_AUTOVERIFY") != std::optional<std::string>("0"); }

std::set<std::string> verify_issues(std::string_view output) {
  std::set<std::string> issues;
  for (std::string_view line : text::split_lines(output)) {
    std::string trimmed = text::trim(line);
    // The whole line is tested before it is cut, so a marker beyond byte 200 still counts.
    if (!trimmed.empty() && is_issue(trimmed)) issues.insert(truncate_with_marker(trimmed, kIssueBytes));
  }
  return issues;
}

std::string AutoVerify::start_token(const std::string& command) {
  return "\n\U0001F501 auto-verify: " + command + "\n";
}

// Compares by exact text: with A and B before and B and C now, A is fixed and C is new. An issue
// whose line number moved from 10 to 12 thus appears in both lists. On the first call the previous
// set is empty, so all issues are new.
std::string AutoVerify::summarize(bool passed, std::string_view output) {
  std::set<std::string> current = verify_issues(output);
  std::vector<std::string> fixed, fresh;
  for (const auto& issue : previous_) {
    if (!current.count(issue)) fixed.push_back(issue);
  }
  for (const auto& issue : current) {
    if (!previous_.count(issue)) fresh.push_back(issue);
  }
  // The caller's verdict picks the headline, not the set: a failed run without a recognised line
  // reads "0 issue(s)".
  std::string summary = passed ? "\u2713 verify clean." : "\u26a0 verify: " + std::to_string(current.size()) + " issue(s).";
  if (!fixed.empty()) {
    summary += "\nFIXED since last check (" + std::to_string(fixed.size()) + "):\n" + issue_list(fixed);
  }
  if (!fresh.empty()) {
    summary += "\nNEW since your edits (" + std::to_string(fresh.size()) + "):\n" + issue_list(fresh);
  }
  // Must come after both comparisons and the count above, because the move empties the current
  // set.
  previous_ = std::move(current);
  return summary;
}

std::string AutoVerify::echo_token(const std::string& summary) { return "\u21b3 " + summary + "\n"; }

std::string AutoVerify::transcript_text(const std::string& summary) {
  return "AUTO-VERIFY (advisory, does not block): " + summary;
}

std::string lint_status_detail(const std::string& command) { return "Lint (advisory): " + command; }

std::string lint_start_token(const std::string& command) {
  return "\n\U0001F50E lint check (advisory \u2014 does not block): " + command + "\n";
}

std::string lint_verdict_token(bool passed, const std::string& output) {
  return "\u21b3 " + std::string(passed ? "\u2713 clean" : "\u26a0 issues (see below)") + "\n" + output + "\n";
}

std::string lint_retry_text(const std::string& output) {
  return "Lint/build output below \u2014 ADVISORY ONLY, it does NOT block you. Fix anything clearly wrong if it's "
         "quick, then give a brief final summary and stop. You do NOT have to resolve every warning.\n\n" +
         output;
}

}  // namespace velto
