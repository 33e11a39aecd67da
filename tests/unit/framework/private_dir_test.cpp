/*
 * Runs the private-folder helpers on real folders and checks the permission bits they leave
 * behind: 0700 on success, the old mode on refusal. Each test works in a temporary folder of its
 * own, removed when it ends. The last test covers the choice of the user's data and cache folders
 * from the environment.
 */
#include "framework/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace nimra::fw {
namespace {

namespace fs = std::filesystem;

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/nimra-private-dir-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Follows links, so a link reports its target's mode. The mask drops the file type and keeps the
  // setuid, setgid and sticky bits: 040700 becomes 0700.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  fs::path root_;
};

TEST_F(PrivateDir, CreatesTheFolderAndItsParentsWithOnlyTheOwnerAllowedIn) {
  const auto dir = root_ / "share" / "com.nimra.desktop";
  ASSERT_TRUE(ensure_private_dir(dir).ok());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode(dir), 0700u);
  ASSERT_TRUE(ensure_private_dir(dir).ok());  // again: nothing changes
  EXPECT_EQ(mode(dir), 0700u);
}

TEST_F(PrivateDir, NarrowsAnExistingOpenFolder) {
  const auto dir = root_ / "open";
  fs::create_directory(dir);
  // Set explicitly because the umask trims the mode a new folder gets; under umask 077 it would
  // already be 0700 and the test would prove nothing.
  chmod(dir.c_str(), 0755);
  // The file's survival shows that the folder was narrowed in place, not removed and made again.
  std::ofstream(dir / "kept") << "x";
  ASSERT_TRUE(ensure_private_dir(dir).ok());
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_TRUE(fs::exists(dir / "kept"));
}

TEST_F(PrivateDir, RefusesAFileOrALinkInItsPlace) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(root_ / "file").ok());
  fs::create_directory(root_ / "target");
  chmod((root_ / "target").c_str(), 0755);
  fs::create_directory_symlink(root_ / "target", root_ / "link");
  EXPECT_FALSE(ensure_private_dir(root_ / "link").ok());
  EXPECT_EQ(mode(root_ / "target"), 0755u);  // the link's target is left alone
}

TEST_F(PrivateDir, CheckingCreatesNothingAndHoldsAFolderToTheSameRule) {
  EXPECT_FALSE(check_private_dir(root_ / "missing").ok());
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  const auto dir = root_ / "open";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0777);
  // Checking is not read-only: a folder of the user's own that is too open is narrowed from 0777
  // to 0700 and then accepted.
  ASSERT_TRUE(check_private_dir(dir).ok());
  EXPECT_EQ(mode(dir), 0700u);
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(check_private_dir(root_ / "file", Links::Follow).ok());
}

TEST_F(PrivateDir, ALinkIsFollowedOnlyWhenAskedAndThenItsTargetIsChecked) {
  fs::create_directory(root_ / "target");
  chmod((root_ / "target").c_str(), 0757);
  fs::create_directory_symlink(root_ / "target", root_ / "link");
  EXPECT_FALSE(check_private_dir(root_ / "link").ok());
  EXPECT_EQ(mode(root_ / "target"), 0757u);
  ASSERT_TRUE(check_private_dir(root_ / "link", Links::Follow).ok());
  EXPECT_EQ(mode(root_ / "target"), 0700u);
}

// Root could change the mode of this folder, so the refusal has to come from comparing owners, not
// from a chmod that fails.
TEST_F(PrivateDir, AnotherUsersFolderIsRefusedAndLeftAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const auto dir = root_ / "theirs";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0777);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  for (Links links : {Links::Refuse, Links::Follow}) {
    auto r = check_private_dir(dir, links);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), dir.string() + " belongs to another user");
    EXPECT_FALSE(ensure_private_dir(dir).ok());
    EXPECT_EQ(mode(dir), 0777u);
  }
}

TEST_F(PrivateDir, BaseFoldersFollowTheEnvironmentWhenAbsolute) {
  const char* old_data = std::getenv("XDG_DATA_HOME");
  // Copied before the first setenv, which may invalidate the pointer from getenv. From then on
  // old_data only tells whether the variable was set, so that an unset one is not put back as an
  // empty string.
  const std::string saved = old_data ? old_data : "";
  setenv("XDG_DATA_HOME", "/somewhere/data", 1);
  EXPECT_EQ(user_data_dir(), fs::path("/somewhere/data"));
  // A relative value is passed over and the folder under HOME is used instead.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(user_data_dir(), root_ / ".local/share");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(user_cache_dir(), root_ / ".cache");
  if (old_data) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace nimra::fw
