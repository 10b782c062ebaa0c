/*
 * Decides which folders a fabric task may use as its root: one function gathers the allowed
 * workspaces as real paths, the other tests a root against them. The test compares resolved paths,
 * so the list passed in must hold resolved paths too, as fabric_worker_workspaces returns them.
 */
#include "runtime_bridge/worker_roots.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "app/boot_intent.hpp"
#include "app/settings.hpp"
#include "base/folders.hpp"
#include "base/text.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

// The settings' default workspace: "defaultWorkspace" (the interface also writes
// "default_workspace") when it is a non-blank text.
std::optional<std::string> default_workspace() {
  UserSettings settings = load_settings();
  // The first key wins when both hold text; a blank or non-text value falls through to the second.
  for (const char* key : {"defaultWorkspace", "default_workspace"}) {
    auto found = settings.extra.find(key);
    if (found != settings.extra.end() && found->is_string() && !text::is_blank(found->get<std::string>())) {
      return text::trim(found->get<std::string>());
    }
  }
  return std::nullopt;
}

// Compares whole path parts, not characters: with the folder /work/app, both /work/app/src and
// /work/app itself are within, but /work/app2 and /work are not.
bool within(const fs::path& path, const fs::path& folder) {
  auto [stop, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return stop == folder.end();
}

}  // namespace

std::vector<fs::path> fabric_worker_workspaces() {
  std::vector<fs::path> given;
  if (auto folder = default_workspace()) given.emplace_back(*folder);
  if (auto folder = initial_workspace(process_arguments())) given.emplace_back(*folder);
  // The home folder stands in when neither source names a folder, not when a named one fails to
  // resolve below. In that case the list can come out empty, and every root is refused.
  if (given.empty()) {
    if (auto home = folders::home_folder()) given.push_back(*home);
  }
  std::vector<fs::path> resolved;
  for (const auto& folder : given) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (!ec) resolved.push_back(std::move(real));
  }
  return resolved;
}

Status check_fabric_worker_root(const std::string& root, const std::vector<fs::path>& workspaces) {
  fs::path path(root);
  // A relative root is refused, whatever it would resolve to.
  if (path.is_absolute()) {
    // Links are followed as far as the path exists, so a link cannot lead the walk out.
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (!ec) {
      for (const auto& folder : workspaces) {
        if (within(real, folder)) return {};
      }
    }
  }
  return fail("fabric task root is outside the allowed workspaces: " + root);
}

}  // namespace velto
