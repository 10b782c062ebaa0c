/*
 * Decides whether a tool may run, from the call, the workspace and the paths the agent has seen.
 * guard_tool_call checks run_command against text patterns, and the file-changing tools against
 * placeholder phrases and unread files; other tools pass. It runs and changes nothing: a refusal
 * is only text, which handle_tool_call uses in place of a tool result. Patterns and phrases are
 * compared with lower-cased text, so they must be written in lower case.
 */
#include "agent/tool_guards.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace velto {
namespace {

// Matched anywhere in the command after each run of blanks is reduced to one space, so patterns
// need single spaces: "cd x &&  GIT  clean -fd" becomes "cd x && git clean -fd" and holds "git
// clean -f". The first match gives the reason. The array size must equal the number of entries,
// since a larger one adds empty patterns, which every text contains.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kDestructive = {{
    {"del /s", "recursive delete"},
    {"rd /s", "recursive directory delete"},
    {"rmdir /s", "recursive directory delete"},
    {"mkfs", "filesystem creation that wipes a device"},
    {"dd if=", "raw disk write"},
    {"git reset --hard", "discards uncommitted work irreversibly"},
    {"git clean -f", "deletes untracked files irreversibly"},
    {"git checkout -- .", "discards all local changes"},
    {"git restore .", "discards all local changes"},
    {"git push --force", "force-push rewrites remote history"},
    {"git push -f", "force-push rewrites remote history"},
    {"shutdown", "shuts down the machine"},
    {"| sh", "pipe-to-shell runs unreviewed remote code"},
    {"|sh", "pipe-to-shell runs unreviewed remote code"},
    {"| bash", "pipe-to-shell runs unreviewed remote code"},
    {"|bash", "pipe-to-shell runs unreviewed remote code"},
    {"invoke-expression", "pipe-to-shell (Invoke-Expression of remote content)"},
    {":(){", "fork bomb"},
}};

constexpr std::array<std::string_view, 8> kRootTargets = {"/", "~", "*", ".", "./", "/*", "~/", "~/*"};

constexpr std::array<std::string_view, 10> kPlaceholders = {
    "... rest of",      "rest of the file",  "rest of file",      "rest of your code", "rest of the code",
    "rest unchanged",   "existing code ...", "... existing code", "code here ...",     "(truncated)",
};

// Plain comparisons also work for UTF-8 bytes that are negative as char, which std::isspace must
// not be given.
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (is_blank_char(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word
      // starts.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The whole word must match: in "rm -rf ./build" the word "./build" is no root target, while "./"
// alone is one.
bool is_root_target(const std::string& word) {
  for (auto target : kRootTargets) {
    if (word == target) return true;
  }
  return false;
}

// A forced recursive delete of a root, home or current folder: "-rf"/"-fr", or "-r" then
// "-f", followed by one of the root targets.
bool deletes_a_root(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    if ((words[i] == "-rf" || words[i] == "-fr") && i + 1 < words.size() && is_root_target(words[i + 1])) return true;
    if (words[i] == "-r" && i + 2 < words.size() && words[i + 1] == "-f" && is_root_target(words[i + 2])) return true;
  }
  return false;
}

// A missing or non-string argument reads as empty, which matches no pattern and names no file.
std::string arg_text(const json& arguments, const char* key) {
  if (!arguments.is_object()) return {};
  auto found = arguments.find(key);
  return found != arguments.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True when the path argument names an existing file inside the workspace (lexically).
bool names_existing_file(const std::filesystem::path& workspace, const std::string& path) {
  if (path.empty()) return false;
  auto resolved = workspace_relative_path(workspace, path);
  std::error_code ec;
  // With an error code, a failed lookup counts as "does not exist" instead of throwing, and
  // guard_tool_call then leaves the call to the tool.
  return resolved.ok() && std::filesystem::exists(*resolved, ec);
}

}  // namespace

std::optional<std::string> destructive_command_reason(std::string_view command) {
  std::vector<std::string> words = words_of(text::to_lower(command));
  std::string normalised;
  for (const auto& word : words) {
    if (!normalised.empty()) normalised += ' ';
    normalised += word;
  }
  if ((text::contains(normalised, "rm -rf") || text::contains(normalised, "rm -fr")) && deletes_a_root(words)) {
    return "recursive force-delete of a root/home/current-dir path";
  }
  for (const auto& [pattern, reason] : kDestructive) {
    if (text::contains(normalised, pattern)) return std::string(reason);
  }
  return std::nullopt;
}

std::optional<std::string> placeholder_phrase(std::string_view content) {
  std::string lower = text::to_lower(content);
  // The order of the list decides, not the place in the text: "... Rest of file" answers "... rest
  // of", the first entry, although "rest of file" fits too.
  for (auto phrase : kPlaceholders) {
    if (text::contains(lower, phrase)) return std::string(phrase);
  }
  return std::nullopt;
}

std::optional<std::string> guard_tool_call(const ToolCall& call, const std::filesystem::path& workspace,
                                           const std::set<std::string>& seen_paths) {
  if (call.name == "run_command") {
    auto reason = destructive_command_reason(arg_text(call.arguments, "command"));
    if (!reason) return std::nullopt;
    return "[blocked] Refusing `run_command` \u2014 " + *reason +
           ". This is irreversible, so ZadorUZA will not run it. Use a narrower, reversible command, or ask the user "
           "to run it themselves.";
  }
  const bool writes = call.name == "write_file";
  if (!writes && call.name != "edit" && call.name != "apply_patch") return std::nullopt;
  const std::string path = text::trim(arg_text(call.arguments, "path"));
  // A new file has no content to lose, so creating one needs no earlier read.
  if (!names_existing_file(workspace, path)) return std::nullopt;
  // Comes before the seen check, so even a file the agent has read is not overwritten with text
  // holding "rest unchanged". The edit and apply_patch tools skip this test.
  if (writes) {
    if (auto phrase = placeholder_phrase(arg_text(call.arguments, "content"))) {
      return "[blocked] The content for " + path + " contains a placeholder (\"" + *phrase +
             "\") \u2014 writing it would TRUNCATE the existing file to a partial copy. Use the `edit` tool for a "
             "targeted change, or write the COMPLETE file content.";
    }
  }
  // The key must come from path_key, as in remember_path, or a file that was read might not be
  // found here.
  if (seen_paths.count(path_key(path))) return std::nullopt;
  if (writes) {
    return "[blocked] Read " + path +
           " with read_file before overwriting it \u2014 otherwise you may clobber content you haven't seen.";
  }
  return "[blocked] Read " + path +
         " with read_file before editing/patching it \u2014 work from the real current content, not an assumption.";
}

}  // namespace velto
