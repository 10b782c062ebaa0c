#include "fennix_server/fire_line.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto::fennix {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDestructivePattern =
    R"((?i)(\brm\s+(-\w*[rf]\w*\s+)*-\w*[rf]|rm\s+.*--(recursive|force)|rmdir\s+/s|\bdel\s+/[qsf]|remove-item\b.*(-recurse|-force)|format\s|mkfs|dd\s+if=|shutdown|reg\s+delete))";

// The policy file's text; nothing when it cannot be read as UTF-8 (a missing file included).
std::optional<std::string> read_policy_text() {
  auto bytes = read_file(fire_line_policy_file());
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::string normalized(std::string_view value) { return text::to_lower(text::trim(value)); }

// The mode or switch value of one key: the policy file when it is readable (the environment
// is then consulted only when `env_when_missing`), else the environment.
std::optional<std::string> policy_value(const char* key, bool env_when_missing) {
  if (auto text = read_policy_text()) {
    auto value = policy_file_value(*text, key);
    if (value || !env_when_missing) return value;
  }
  if (auto value = env::get(key)) return normalized(*value);
  return std::nullopt;
}

const pcre2_code* destructive_pattern() {
  static pcre2_code* const code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kDestructivePattern), PCRE2_ZERO_TERMINATED,
                         PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, nullptr);
  }();
  return code;
}

// The real path of an absolute path, walked one component at a time: a component that
// exists has its links resolved; one that does not is taken as written; ".." goes up from
// what has been resolved so far. So a link is followed even when it comes after a missing
// folder and "..", which the kernel's own resolution would refuse rather than follow.
// Nothing when the path cannot be followed (a dangling link, no permission, a loop).
std::optional<fs::path> real_path(const fs::path& path) {
  fs::path base = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      base = base.parent_path();
      continue;
    }
    fs::path next = base / part;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      base = std::move(next);  // does not exist (yet)
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      base = std::move(next);
      continue;
    }
    char* resolved = ::realpath(next.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;  // dangling, looping or unreadable
    base = resolved;
    ::free(resolved);
  }
  return base;
}

bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

fs::path fire_line_policy_file() {
  fs::path config = ".config";
  if (auto home = folders::home_folder()) config = *home / ".config";
  return config / "registry-roots.env";
}

std::optional<std::string> policy_file_value(std::string_view text, std::string_view key) {
  for (std::string_view raw : text::split_lines(text)) {
    std::string line = text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (text::trim(std::string_view(line).substr(0, equals)) != key) continue;
    return normalized(std::string_view(line).substr(equals + 1));
  }
  return std::nullopt;
}

std::string fire_line_mode() {
  // Commands and writes go without asking only where the policy says "full" in so many words.
  auto mode = policy_value("FIRE_LINE_MODE", false);
  if (mode && (*mode == "full" || *mode == "readonly")) return *mode;
  return "guarded";
}

bool kill_switch_on() {
  auto value = policy_value("KILL_SWITCH", true);
  return value && (*value == "on" || *value == "1" || *value == "true" || *value == "yes");
}

fs::path tool_server_root() {
  if (auto root = env::get_nonblank("FENNIX_EXEC_ROOT")) return *root;
  if (auto desktop = folders::desktop_folder()) return *desktop;
  return "Desktop";
}

Result<fs::path> resolve_under_root(const std::string& path) {
  fs::path root = tool_server_root();
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) canonical_root = root;
  auto escapes = [&] { return fail("path escapes ROOT (" + canonical_root.string() + "): " + path); };
  if (path.find('\0') != std::string::npos) return escapes();
  fs::path given(path);
  fs::path candidate = given.is_absolute() ? given : canonical_root / given;
  if (!candidate.is_absolute()) candidate = fs::absolute(candidate, ec);
  if (ec) return escapes();
  auto real = real_path(candidate);
  if (!real || !within(*real, canonical_root)) return escapes();
  return *real;
}

bool is_destructive_command(std::string_view command) {
  const pcre2_code* pattern = destructive_pattern();
  if (pattern == nullptr) return true;  // cannot happen with the fixed pattern; refuse rather than allow
  std::string subject = text::to_utf8_lossy(command);
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
  if (match == nullptr) return true;
  int found = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match, nullptr);
  pcre2_match_data_free(match);
  // Any failure but "no match" (a match limit on a huge command) refuses the command.
  return found != PCRE2_ERROR_NOMATCH;
}

}  // namespace velto::fennix
