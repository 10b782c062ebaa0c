// How the core runs git in a folder it does not own: the repository's own configuration
// must not be able to start programs. fsmonitor, hooks and the pager are switched off on
// the command line, and every clean/smudge/process filter driver the configuration names is
// blanked for the run. Diff commands also pass `kNoDiffPrograms` (external diff, textconv).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace velto::git {

inline const std::vector<std::string> kNoDiffPrograms = {"--no-ext-diff", "--no-textconv"};

class Runner {
 public:
  // Reads the filter drivers visible from `folder` once (reading configuration runs nothing).
  explicit Runner(std::filesystem::path folder);

  // git -c core.fsmonitor= -c core.hooksPath=/dev/null --no-pager -C <folder> <args...>,
  // with the filter overrides in the child's environment. Output streams are piped.
  process::SpawnOptions command(const std::vector<std::string>& args) const;

  const std::vector<std::string>& blanked_filter_keys() const { return blanked_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> blanked_;  // "filter.<name>.<clean|smudge|process>"
};

// The filter-driver names found in `git config -z --get-regexp` output ("key\nvalue\0"...).
std::vector<std::string> filter_driver_names(std::string_view config_listing);

}  // namespace velto::git
