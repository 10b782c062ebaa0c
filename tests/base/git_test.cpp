/*
 * Checks how git is run on a repository whose own configuration names programs to start. One test
 * parses a filter listing; the other plants a filter and a file monitor in a fresh repository and
 * inspects the command that Runner builds, without running it.
 */
#include "base/git.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velto::git {
namespace {

TEST(GitFilterNames, ReadsDriverNamesFromTheNulSeparatedListing) {
  // The explicit lengths keep the null bytes inside the literals. The name lfs appears twice but
  // is listed once, "a=b c" keeps its equals sign and space, and filterx is not a filter section.
  std::string listing = std::string("filter.lfs.clean\ngit-lfs clean\0", 31) +
                        std::string("filter.lfs.smudge\ngit-lfs smudge\0", 33) +
                        std::string("filter.a=b c.process\nx\0", 23) + std::string("filterx.y.clean\nz\0", 18);
  EXPECT_EQ(filter_driver_names(listing), (std::vector<std::string>{"lfs", "a=b c"}));
  EXPECT_TRUE(filter_driver_names("").empty());
}

TEST(GitRunner, SwitchesOffProgramsOfTheRepositoryConfig) {
  testing::TempHome home;
  auto repo = home.root() / "repo";
  std::filesystem::create_directories(repo);
  auto plain = process::run({.argv = {"git", "init", "-q", repo.string()}});
  ASSERT_TRUE(plain && plain->status.success());
  auto marker = home.root() / "ran";
  for (auto [key, value] : {std::pair{"filter.evil driver.clean", "touch " + marker.string() + "; cat"},
                            {"core.fsmonitor", "touch " + marker.string()}}) {
    ASSERT_TRUE(process::run({.argv = {"git", "-C", repo.string(), "config", key, value}}));
  }
  Runner git(repo);
  // Just clean was configured, yet all three keys of the driver are blanked.
  EXPECT_EQ(git.blanked_filter_keys(),
            (std::vector<std::string>{"filter.evil driver.clean", "filter.evil driver.smudge",
                                      "filter.evil driver.process"}));
  auto options = git.command({"status"});
  EXPECT_EQ(std::vector<std::string>(options.argv.begin(), options.argv.begin() + 6),
            (std::vector<std::string>{"git", "-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "--no-pager"}));
  EXPECT_EQ(options.env.at("GIT_CONFIG_KEY_0"), "filter.evil driver.clean");
  EXPECT_EQ(options.env.at("GIT_CONFIG_VALUE_0"), "");
}

}  // namespace
}  // namespace velto::git
