#include "base/git.hpp"

#include <algorithm>

namespace velto::git {
namespace {

std::vector<std::string> base_argv(const std::filesystem::path& folder) {
  return {"git", "-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "--no-pager", "-C", folder.string()};
}

}  // namespace

std::vector<std::string> filter_driver_names(std::string_view listing) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\0', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view entry = listing.substr(start, end - start);
    start = end + 1;
    std::string_view key = entry.substr(0, entry.find('\n'));
    // The section and the variable name are case-insensitive; the driver name is not.
    if (key.size() < 8 || key.substr(0, 7) != "filter.") continue;
    size_t dot = key.rfind('.');
    if (dot <= 7) continue;
    std::string name(key.substr(7, dot - 7));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

Runner::Runner(std::filesystem::path folder) : folder_(std::move(folder)) {
  process::SpawnOptions listing{.argv = base_argv(folder_)};
  for (const char* arg : {"config", "-z", "--get-regexp", "^filter\\."}) listing.argv.emplace_back(arg);
  // Reading configuration runs nothing and is quick; the limit only guards against a stuck git.
  auto out = process::run(listing, std::chrono::seconds(10));
  if (!out) return;
  for (const auto& name : filter_driver_names(out->out)) {
    for (const char* role : {"clean", "smudge", "process"}) blanked_.push_back("filter." + name + "." + role);
  }
}

process::SpawnOptions Runner::command(const std::vector<std::string>& args) const {
  process::SpawnOptions options{.argv = base_argv(folder_)};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  // Keys and values travel separately here, so driver names with '=' or spaces stay intact.
  options.env["GIT_CONFIG_COUNT"] = std::to_string(blanked_.size());
  for (size_t i = 0; i < blanked_.size(); ++i) {
    options.env["GIT_CONFIG_KEY_" + std::to_string(i)] = blanked_[i];
    options.env["GIT_CONFIG_VALUE_" + std::to_string(i)] = "";
  }
  return options;
}

}  // namespace velto::git
