// Fake programs put first on PATH for the life of the object: shell or Python scripts
// standing in for python3, npx, xdg-open and the like.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/test_env.hpp"

namespace velto::testing {

class FakeBin {
 public:
  // `keep_system_path` leaves the system folders after ours; false hides every real program.
  explicit FakeBin(const std::filesystem::path& folder, bool keep_system_path = true);

  // Writes an executable script named `name` (the text must start with its #! line).
  std::filesystem::path add(const std::string& name, const std::string& script);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ScopedEnv> path_;
};

}  // namespace velto::testing
