/*
 * Serves folder listings and text files to the interface and hands URLs, shortcuts and paths to
 * the desktop. The commands check their input first and then call the platform layer; the three
 * that open something go through explorer_open, so they share its blank check and its "opened ..."
 * reply. Nothing is kept between calls.
 */
#include "app/file_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "base/folders.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "platform/desktop_opener.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

// The limit is inclusive: a file of exactly 10485760 bytes is read, and one byte more is refused.
constexpr uint64_t kMaxUiRead = 10 * 1024 * 1024;
constexpr std::array<const char*, 4> kUrlPrefixes = {"http://", "https://", "file://", "mailto:"};

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;  // links followed: a dangling link is nothing
}

// Links count as what they point at, as a file browser shows them; a dangling link is a file.
bool is_folder(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // The directory entry usually gives the type without another system call. Only links, and
  // entries whose filesystem reports no type, need the fstatat below.
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat info {};
  // The name is resolved against the open directory, so no path has to be built. A failed call, as
  // for a dangling link, counts as not a folder.
  return ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// The four places a Gemini Fennix shortcut may live, in the order they are tried.
std::vector<fs::path> fennix_candidates() {
  auto desktop = folders::desktop_folder();
  if (!desktop) return {};
  fs::path nested = *desktop / "Shortcuts" / "Fennix";
  return {nested / "Gemini Fennix.lnk", nested / "Fennix.lnk", *desktop / "Gemini Fennix.lnk", *desktop / "Fennix.lnk"};
}

}  // namespace

Result<std::string> explorer_open(const std::string& target) {
  if (text::is_blank(target)) return fail("target is empty");
  if (auto opened = platform::desktop_open(target); !opened) return opened.failure();
  return "opened " + target;
}

CommandResult read_dir_contents_command(CommandCall& call) {
  std::string path = call.args.text("path");
  bool with_kinds = call.args.opt_bool("withKinds").value_or(false);
  ordered_json names = ordered_json::array();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;  // missing, a file or no access: nothing to list
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    // JSON strings must be UTF-8 and the library throws on other bytes when it serialises, so one
    // badly encoded name would otherwise cost the whole listing.
    if (name == "." || name == ".." || !text::is_valid_utf8(name)) continue;
    // The reply has two shapes: plain name strings by default, or objects with is_dir and name
    // when withKinds is true. Entries keep the order readdir gives, which is not sorted.
    if (!with_kinds) {
      names.push_back(std::string(name));
      continue;
    }
    json item = json::object();
    item["is_dir"] = is_folder(dir, entry);
    item["name"] = std::string(name);
    names.push_back(ordered_json(item));
  }
  ::closedir(dir);
  return names;
}

CommandResult read_text_file_command(CommandCall& call) {
  std::string path = call.args.text("path");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error(errno));
  // Refuses folders, pipes and devices before the read, where a pipe could block or a device never
  // end.
  if (!S_ISREG(info.st_mode)) return fail("not a file: " + path);
  auto too_large = [](uint64_t size) { return fail("file is too large for UI read: " + std::to_string(size) + " bytes"); };
  if (static_cast<uint64_t>(info.st_size) > kMaxUiRead) return too_large(static_cast<uint64_t>(info.st_size));
  // The file may have grown since: the read itself stops past the limit.
  auto content = read_file_up_to(path, kMaxUiRead);
  if (!content) return content.failure();
  if (content->too_large) return too_large(content->size);
  if (!text::is_valid_utf8(content->bytes)) return fail("stream did not contain valid UTF-8");
  return ordered_json(std::move(content->bytes));
}

CommandResult open_external_url_command(CommandCall& call) {
  std::string url = call.args.text("url");
  bool supported = false;
  // The prefix must include what follows the scheme name, so "http:example" is refused while
  // "mailto:" needs no slashes.
  for (const char* prefix : kUrlPrefixes) supported = supported || text::starts_with(url, prefix);
  if (!supported) return fail("refusing to open unsupported URL scheme");
  auto opened = explorer_open(url);
  if (!opened) return opened.failure();
  return ordered_json(*opened);
}

CommandResult launch_desktop_shortcut_command(CommandCall& call) {
  std::string path = call.args.text("path");
  if (!exists(path)) return fail("shortcut not found: " + path);
  auto opened = explorer_open(path);
  if (!opened) return opened.failure();
  return ordered_json(*opened);
}

CommandResult launch_gemini_fennix_command(CommandCall&) {
  for (const auto& candidate : fennix_candidates()) {
    // The first candidate that exists decides the result: if opening it fails, that failure is
    // returned and later candidates are not tried.
    if (!exists(candidate.string())) continue;
    auto opened = explorer_open(candidate.string());
    if (!opened) return opened.failure();
    return ordered_json(*opened);
  }
  return fail("Gemini Fennix shortcut is not configured on disk.");
}

CommandResult reveal_path_command(CommandCall& call) {
  std::string path = call.args.text("path");
  if (!exists(path)) return fail("path not found: " + path);
  if (auto revealed = platform::desktop_reveal(path); !revealed) return revealed.failure();
  return ordered_json("revealed " + path);
}

}  // namespace velto
