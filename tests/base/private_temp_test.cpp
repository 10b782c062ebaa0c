/*
 * Follows one private temporary folder through creation, reuse, deletion, loosened permissions and
 * an impossible parent. The steps share state and depend on their order: the folder remade after
 * the deletion is the one whose permissions are then loosened.
 */
#include "base/private_temp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempFolder, OneOwnerOnlyFolderReusedAndMadeAgainWhenGone) {
  testing::TempHome home;
  auto first = folders::private_temp_folder();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->parent_path(), home.root() / "tmp");
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*folders::private_temp_folder(), *first);

  fs::remove_all(*first);
  auto again = folders::private_temp_folder();
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::is_directory(*again));

  // A folder that was opened up to others is not trusted any more.
  fs::permissions(*again, fs::perms::others_all, fs::perm_options::add);
  auto replaced = folders::private_temp_folder();
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *again);

  // The parent folders are not there, so mkdir fails; the error is matched by its prefix, up to
  // the fixed start of the folder name.
  testing::ScopedEnv missing("TMPDIR", (home.root() / "no" / "such").string());
  auto failed = folders::private_temp_folder();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("mkdir " + (home.root() / "no" / "such").string() + "/velto-", 0), 0u)
      << failed.error();
}

}  // namespace
}  // namespace velto
