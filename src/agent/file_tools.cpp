/*
 * Carries out the model's file operations in the workspace and answers each with a text, where
 * failures are ordinary "[error]" answers the model can act on. Every tool first passes its path
 * through confine_workspace_path and stops if that refuses. The tools that change a file then take
 * its change lock; edit and patch read, compute the new text in memory and write it back under
 * that one lock.
 */
#include "agent/file_tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "agent/swarm_edits.hpp"
#include "agent/tool_executor.hpp"
#include "agent/unified_diff.hpp"
#include "agent/workspace_files.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

std::string error_text(const std::string& message) { return "[error] " + message; }

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty,
// since the search would then never move forward; edit_tool rejects an empty old_str before
// calling this.
size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The names of a folder's readable entries, a "/" after each folder (a link to one is not).
Result<std::vector<std::string>> folder_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail(os_error(errno));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // Some file systems do not report the entry type, so it is looked up. Links are not followed,
    // which keeps a link to a folder shown without a slash, just as when the type is reported. An
    // entry that cannot be looked up, for instance because it has just been removed, is left out.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_folder = S_ISDIR(st.st_mode);
    }
    // File names can hold any bytes, but the listing has to be valid text.
    std::string shown = text::to_utf8_lossy(name);
    if (is_folder) shown += '/';
    names.push_back(std::move(shown));
  }
  ::closedir(dir);
  return names;
}

}  // namespace

std::string read_file_tool(const ToolContext& context, const json& arguments) {
  auto path = confine_workspace_path(context.workspace, tool_arg_text(arguments, "path"));
  if (!path) return error_text(path.error());
  // Reads a bounded prefix, so a huge file does not have to be loaded whole to show its start.
  auto text = read_text_prefix(*path, kToolOutputLimit);
  if (!text) return error_text(text.error());
  return std::move(*text);
}

std::string write_file_tool(const ToolContext& context, const json& arguments) {
  std::string shown = tool_arg_text(arguments, "path");
  auto path = confine_workspace_path(context.workspace, shown);
  if (!path) return error_text(path.error());
  std::string content = tool_arg_text(arguments, "content");
  // The content is taken from the arguments before locking, so the lock covers just the write.
  FileChangeLock lock = lock_file_for_change(*path);
  if (auto written = write_workspace_file(*path, content); !written) return error_text(written.error());
  // The count is in bytes, not characters, and the path is shown as the model gave it.
  return "[ok] wrote " + std::to_string(content.size()) + " bytes to " + shown;
}

std::string edit_tool(const ToolContext& context, const json& arguments) {
  std::string shown = tool_arg_text(arguments, "path");
  auto path = confine_workspace_path(context.workspace, shown);
  if (!path) return error_text(path.error());
  // Taken before the read and kept until the function returns. If it were taken only for the
  // write, another tool's change made between the read and the write would be overwritten.
  FileChangeLock lock = lock_file_for_change(*path);
  auto content = read_whole_text(*path);
  if (!content) return error_text(content.error());
  std::string old_str = tool_arg_text(arguments, "old_str");
  std::string new_str = tool_arg_text(arguments, "new_str");
  if (old_str.empty()) return "[error] old_str is empty. Provide the exact text to replace.";
  size_t count = count_occurrences(*content, old_str);
  if (old_str == new_str) return "[error] old_str and new_str are identical \u2014 no change to make.";
  if (count == 0) {
    return "[error] old_str not found in " + shown +
           ". Read the file and copy the exact text (including whitespace/indentation) you want to replace.";
  }
  // Replacing the first of several matches could change the wrong place, so the model is asked for
  // a longer excerpt instead.
  if (count > 1) {
    return "[error] old_str is ambiguous: it matches " + std::to_string(count) + " places in " + shown +
           ". Include more surrounding context so it uniquely identifies ONE location.";
  }
  // Exactly one match is left at this point, so the find cannot fail.
  content->replace(content->find(old_str), old_str.size(), new_str);
  if (auto written = write_workspace_file(*path, *content); !written) return error_text(written.error());
  return "[ok] edited " + shown;
}

std::string apply_patch_tool(const ToolContext& context, const json& arguments) {
  std::string shown = tool_arg_text(arguments, "path");
  auto path = confine_workspace_path(context.workspace, shown);
  if (!path) return error_text(path.error());
  // Held across read, apply and write for the same reason as in edit_tool: the hunks must be
  // matched against the content that gets replaced.
  FileChangeLock lock = lock_file_for_change(*path);
  auto content = read_whole_text(*path);
  if (!content) return "[error] cannot read " + shown + " to patch it: " + content.error();
  std::string patch = tool_arg_text(arguments, "patch");
  if (text::is_blank(patch)) return "[error] patch is empty. Provide a unified diff (---/+++ and @@ hunks).";
  auto diff = parse_unified_diff(patch);
  if (!diff) {
    return "[error] could not parse the unified diff: error parsing patch: " + diff.error() +
           ". Use standard ---/+++ and @@ hunk format.";
  }
  // Works on the text in memory. If a hunk fails, the function returns before the write and the
  // file on disk keeps its old content, including where earlier hunks had matched.
  PatchOutcome outcome = apply_unified_diff(*content, *diff);
  if (!outcome.applied) {
    return "[error] patch did not apply to " + shown + ": error applying hunk #" +
           std::to_string(outcome.failed_hunk) +
           ". Re-read the file and rebuild the diff against its CURRENT content.";
  }
  if (auto written = write_workspace_file(*path, outcome.text); !written) return error_text(written.error());
  return "[ok] applied patch to " + shown;
}

std::string list_dir_tool(const ToolContext& context, const json& arguments) {
  std::string requested = tool_arg_text(arguments, "path");
  if (requested.empty()) requested = ".";
  auto path = confine_workspace_path(context.workspace, requested);
  if (!path) return error_text(path.error());
  auto names = folder_names(*path);
  if (!names) return error_text(names.error());
  if (names->empty()) return "[empty]";
  // The system returns entries in no fixed order; sorting makes the listing repeatable. The
  // comparison is by byte and includes a folder's slash, so "a.txt" comes before "a/".
  std::sort(names->begin(), names->end());
  std::string listing;
  for (const auto& name : *names) {
    if (!listing.empty()) listing += '\n';
    listing += name;
  }
  // The limit applies to the joined text, so the last name shown before the marker may be
  // incomplete.
  return truncate_with_marker(listing, kToolOutputLimit);
}

}  // namespace velto
