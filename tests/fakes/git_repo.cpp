#include "fakes/git_repo.hpp"

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "support/test_env.hpp"

namespace velto::testing {

GitRepo::GitRepo(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_);
  git({"init", "-q"});
  git({"config", "user.email", "tests@example.invalid"});
  git({"config", "user.name", "Tests"});
  git({"config", "commit.gpgsign", "false"});
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
  process::SpawnOptions options{.argv = {"git", "-C", root_.string()}};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto out = process::run(options);
  EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error());
  return out ? text::trim(out->out) : "";
}

void GitRepo::write(const std::string& relative, const std::string& text) const { write_text(root_ / relative, text); }

std::string GitRepo::read(const std::string& relative) const { return read_text(root_ / relative); }

void GitRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "-m", message});
}

}  // namespace velto::testing
