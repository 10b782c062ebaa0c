/*
 * Decides from the path alone, without touching the disk, whether a file belongs to a corpus. Each
 * public filter combines an extension test with a search for folder fragments in the normalised
 * path, which is lower-cased with forward slashes. The fragment and extension tables must
 * therefore be written in lower case, or their entries would never match.
 */
#include "secondvelto/corpus_filters.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "base/text.hpp"

namespace velto {
namespace {

using Fragments = std::span<const std::string_view>;

constexpr std::string_view kCodeExtensions[] = {
    "rs", "ts", "tsx", "js", "jsx", "py", "go", "java", "c", "h", "cpp", "hpp", "cs", "rb",
    "php", "swift", "kt", "scala", "sh", "sql", "toml", "json", "yaml", "yml", "md", "html", "css",
};

// The slashes on both sides make these match whole folder names: "/build/" rejects "src/build/a.c"
// but not "src/rebuild/a.c".
constexpr std::string_view kCodeExcluded[] = {"/node_modules/", "/.git/",   "/target/", "/dist/",   "/.venv/",
                                     "/__pycache__/",  "/build/", "/.next/",  "/vendor/"};

// Entries without a closing slash match inside longer names too, so "policy-limits" rejects every
// path that contains it.
constexpr std::string_view kClaudeExcluded[] = {"/cache/",    "/telemetry/",   "/downloads/",     "/backups/",
                                       "/.credentials", "settings.json", "policy-limits", "remote-settings"};
constexpr std::string_view kClaudeExtensions[] = {"jsonl", "json", "md", "txt"};

constexpr std::string_view kAntigravityFolders[] = {"/appdata/roaming/antigravity/", "/appdata/roaming/antigravity2/",
                                           "/appdata/roaming/antigravity ide/"};
constexpr std::string_view kAntigravityExcluded[] = {
    "/cache/",          "/code cache/",      "/gpucache/",        "/dawngraphitecache/", "/dawnwebgpucache/",
    "/cacheddata/",     "/extensions/",      "/cachedextensionvsixs/", "/cachedprofilesdata/", "/crashpad/",
    "/network/",        "/blob_storage/",    "/service worker/",  "/webstorage/",        "/session storage/",
    "/local storage/",  "/sharedstorage",    "/shared dictionary/", "/workspacestorage/", "/globalstorage/",
    "/index-dir/"};
// Tested against the end of the whole path, so "/index" means a file with exactly that name. Only
// "/index.txt" has an extension that the list below would otherwise let through.
constexpr std::string_view kAntigravityEndings[] = {"/index",         "/the-real-index", "/index.txt", "/preferences",
                                           "/local state",   ".vscdb",          ".vscdb.backup", ".ldb"};
constexpr std::string_view kAntigravityExtensions[] = {"log", "json", "jsonl", "md", "txt"};

bool contains_any(std::string_view text, Fragments fragments) {
  return std::any_of(fragments.begin(), fragments.end(), [&](std::string_view f) { return text::contains(text, f); });
}

bool ends_with_any(std::string_view text, Fragments endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return text.ends_with(e); });
}

// A missing extension matches no option.
bool is_one_of(const std::optional<std::string>& value, Fragments options) {
  return value && std::find(options.begin(), options.end(), *value) != options.end();
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  auto extension = path_extension(path);
  if (extension) *extension = text::to_lower(*extension);
  return extension;
}

// An excluded fragment outweighs a permitted extension.
bool is_claude_history(const std::string& normalised, const std::optional<std::string>& extension) {
  return text::contains(normalised, "/.claude/") && !contains_any(normalised, kClaudeExcluded) &&
         is_one_of(extension, kClaudeExtensions);
}

bool is_antigravity_data(const std::string& normalised, const std::optional<std::string>& extension) {
  return contains_any(normalised, kAntigravityFolders) && !contains_any(normalised, kAntigravityExcluded) &&
         !ends_with_any(normalised, kAntigravityEndings) && is_one_of(extension, kAntigravityExtensions);
}

}  // namespace

// The slash in front lets a relative "build/a.c" match "/build/". An absolute path gets a second
// one, as in "//home/a/build/x.c", which does not disturb a fragment search.
std::string normalised_corpus_path(const std::filesystem::path& path) {
  return "/" + text::to_lower(text::to_forward_slashes(text::to_utf8_lossy(path.native())));
}

// Only the last suffix counts: "a.tar.gz" gives "gz". A name ending in a dot gives an empty string
// rather than nothing.
std::optional<std::string> path_extension(const std::filesystem::path& path) {
  std::filesystem::path extension = path.filename().extension();
  if (extension.empty()) return std::nullopt;
  std::string bytes = extension.native().substr(1);
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// The extension is tested first, so the path is normalised only for files that could still
// qualify. A name without an extension, such as "Makefile", is rejected.
bool is_indexable_code_file(const std::filesystem::path& path) {
  auto extension = lower_extension(path);
  if (!extension) return false;
  if (std::find(std::begin(kCodeExtensions), std::end(kCodeExtensions), *extension) == std::end(kCodeExtensions)) {
    return false;
  }
  return !contains_any(normalised_corpus_path(path), kCodeExcluded);
}

// The first two tests accept a file before the archive rule is reached, so
// "/.claude/archive/a.jsonl" is kept.
bool is_secondvelto_file(const std::filesystem::path& path) {
  const std::string normalised = normalised_corpus_path(path);
  const auto lowered = lower_extension(path);
  if (is_claude_history(normalised, lowered)) return true;
  if (is_antigravity_data(normalised, lowered)) return true;
  // The extension is compared here in its original case, so "NOTE.MD" is not a note, while the
  // folder test ignores case and also covers "Archive".
  return path_extension(path) == std::optional<std::string>("md") && !text::contains(normalised, "/archive/");
}

}  // namespace velto
