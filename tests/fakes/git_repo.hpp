// A real git repository in a test folder, driven with the git of the machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velto::testing {

class GitRepo {
 public:
  // Creates the folder and runs `git init` in it (no commit yet), with a local identity.
  explicit GitRepo(std::filesystem::path root);

  // Runs git in the repository; the trimmed standard output. A failure fails the test.
  std::string git(const std::vector<std::string>& args) const;

  void write(const std::string& relative, const std::string& text) const;
  std::string read(const std::string& relative) const;
  // Adds everything and commits it.
  void commit_all(const std::string& message) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace velto::testing
