/*
 * Resolves folders from the environment on each call, without caching or creating anything. The
 * functions returning a Result fail when HOME is needed but missing, while the sibling-program
 * defaults step down from desktop to home to the temporary folder and so produce a path
 * regardless.
 */
#include "base/folders.hpp"

#include <fstream>
#include <string>

#include "base/env.hpp"

namespace velto::folders {

Result<std::filesystem::path> home_folder() {
  auto home = env::get_nonblank("HOME");
  if (!home) return fail("the home folder is unknown: HOME is not set");
  return std::filesystem::path(*home);
}

Result<std::filesystem::path> app_data_folder() {
  // A relative XDG_DATA_HOME is ignored in favour of HOME. The value is not blank, so `front()`
  // has a character to read.
  if (auto data = env::get_nonblank("XDG_DATA_HOME"); data && data->front() == '/') {
    return std::filesystem::path(*data) / kAppIdentifier;
  }
  auto home = home_folder();
  if (!home) return fail("the application data folder is unknown: neither XDG_DATA_HOME nor HOME is set");
  return *home / ".local" / "share" / kAppIdentifier;
}

Result<std::filesystem::path> desktop_folder() {
  auto home = home_folder();
  if (!home) return home.failure();
  // user-dirs.dirs holds lines such as XDG_DESKTOP_DIR="$HOME/Desktop".
  std::filesystem::path config = env::get_nonblank("XDG_CONFIG_HOME").value_or((*home / ".config").string());
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_DESKTOP_DIR=\"";
  while (std::getline(in, line)) {
    // The size test matters for a line that is just the prefix: its opening quote is also its last
    // character, and the length computed below would wrap.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // Only a leading $HOME is expanded; 5 is its length, so "$HOME/Desk" under /home/u becomes
    // /home/u/Desk.
    if (value.rfind("$HOME", 0) == 0) value = home->string() + value.substr(5);
    // An empty or relative value is passed over and the search goes on; the first absolute one
    // wins.
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  }
  return *home / "Desktop";
}

std::filesystem::path temp_folder() {
  if (auto tmp = env::get_nonblank("TMPDIR")) return *tmp;
  return "/tmp";
}

namespace {

std::filesystem::path desktop_or_fallback() {
  if (auto desktop = desktop_folder()) return *desktop;
  if (auto home = home_folder()) return *home;
  return temp_folder();
}

}  // namespace

std::filesystem::path campaign_runner_folder_default() { return desktop_or_fallback() / "quillmarch"; }

std::filesystem::path rotating_proxy_folder_default() { return desktop_or_fallback() / "pelk"; }

std::filesystem::path companion_service_folder_default() { return desktop_or_fallback() / "velto-services"; }

std::filesystem::path file_drop_bridge_folder_default() {
  if (auto home = home_folder()) return *home / "Fennix";
  return temp_folder() / "Fennix";
}

std::filesystem::path control_plane_folder_default() { return desktop_or_fallback() / "holmvane" / "system"; }

}  // namespace velto::folders
