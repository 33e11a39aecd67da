#include "framework/updater/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "updater_test_support.h"

namespace nimra::updater {
namespace {

using namespace test;  // NOLINT

TEST(InstallerPaths, MakesEntryPathsPlainOrRefusesThem) {
  struct Case {
    const char* name;
    const char* plain;  // nullptr: refused
  };
  const Case cases[] = {
      {"nimra", "nimra"},
      {"./nimra", "nimra"},
      {"././resources//icons/a.png", "resources/icons/a.png"},
      {"resources/", "resources"},
      {"./", ""},
      {".", ""},
      {"a/./b", "a/b"},
      {"..a/b..", "..a/b.."},
      {"", nullptr},
      {"/nimra", nullptr},
      {"//nimra", nullptr},
      {"..", nullptr},
      {"../nimra", nullptr},
      {"a/../b", nullptr},
      {"a/../../b", nullptr},
      {"a/..", nullptr},
      {"./../x", nullptr},
  };
  for (const auto& c : cases) {
    auto r = safe_entry_path(c.name);
    if (c.plain == nullptr) {
      EXPECT_FALSE(r.ok()) << c.name << " -> " << (r.ok() ? *r : "");
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.plain) << c.name;
    }
  }
}

TEST(InstallerPaths, KeepsLinksInsideTheFolder) {
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  };
  const Case cases[] = {
      {"lib/libx.so", "libx.so.1", true},
      {"bin/nimra", "../nimra", true},
      {"a/b/c", "../../d", true},
      {"a/b/c", "./../x/./y", true},
      {"self", ".", true},
      {"link", "..", false},
      {"link", "../outside", false},
      {"a/link", "../../outside", false},
      {"a/link", "b/../../../x", false},
      {"link", "/etc/passwd", false},
      {"link", "", false},
      {"a/b/link", "../../..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
  }
}

// An installed version (the "old" one) in root/app, and packages to put over it.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir / "app";
    fs::create_directories(app / "resources");
    write_text(app / "nimra", "#!/bin/sh\necho old\n", fs::perms(0755));
    write_text(app / "nimra-backend", "old backend", fs::perms(0755));
    write_text(app / "resources" / "old.txt", "only in the old version");
    fs::permissions(app, fs::perms(0750));
    target = {app, "nimra"};
    before = snapshot(app);
  }

  Result<void> install(const std::vector<Entry>& entries, const UnpackLimits& limits = {}) {
    return install_bytes(make_archive(entries), limits);
  }
  Result<void> install_bytes(const std::string& bytes, const UnpackLimits& limits = {}) {
    write_text(dir / "package.tar.gz", bytes);
    UniqueFd fd(::open((dir / "package.tar.gz").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd);
    return install_package(fd.get(), target, limits, cancel);
  }
  // The running version is whole and nothing was left beside it.
  void expect_untouched() {
    EXPECT_EQ(snapshot(app), before);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app", "package.tar.gz"}));
  }

  TempDir dir;
  fs::path app;
  InstallTarget target;
  std::map<std::string, std::string> before;
  std::atomic<bool> cancel{false};
};

TEST_F(Installer, SwapsInTheNewVersion) {
  auto r = install({
      dir_entry("./"),
      file_entry("./nimra", "#!/bin/sh\necho new\n", 0755),
      file_entry("nimra-backend", "new backend", 0755),
      dir_entry("resources", 0755),
      file_entry("resources/icons/nimra.png", "png"),
      file_entry("lib/libx.so.1", "lib"),
      symlink_entry("lib/libx.so", "libx.so.1"),
      symlink_entry("bin/nimra", "../nimra"),
      hardlink_entry("nimra-again", "nimra"),
  });
  ASSERT_TRUE(r.ok()) << r.error();
  const std::map<std::string, std::string> expected = {
      {"bin/", ""},
      {"bin/nimra", "-> ../nimra"},
      {"lib/", ""},
      {"lib/libx.so", "-> libx.so.1"},
      {"lib/libx.so.1", "lib"},
      {"nimra", "#!/bin/sh\necho new\n"},
      {"nimra-again", "#!/bin/sh\necho new\n"},
      {"nimra-backend", "new backend"},
      {"resources/", ""},
      {"resources/icons/", ""},
      {"resources/icons/nimra.png", "png"},
  };
  EXPECT_EQ(snapshot(app), expected);  // resources/old.txt went with the old version
  EXPECT_EQ(fs::status(app / "nimra").permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_EQ(fs::status(app / "resources/icons/nimra.png").permissions() & fs::perms(0777), fs::perms(0644));
  // The folder keeps the access rights the old one had (not mkdtemp's private 0700).
  EXPECT_EQ(fs::status(app).permissions(), fs::perms(0750));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app", "package.tar.gz"}));

  // And again over the new one.
  auto again = install({file_entry("nimra", "third", 0700)});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(snapshot(app), (std::map<std::string, std::string>{{"nimra", "third"}}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app", "package.tar.gz"}));
}

TEST_F(Installer, StripsSpecialPermissionBits) {
  auto r = install({file_entry("nimra", "x", 04755), file_entry("helper", "y", 02775)});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::status(app / "nimra").permissions() & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
  EXPECT_EQ(fs::status(app / "helper").permissions() & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
}

TEST_F(Installer, RefusesEntriesThatEscapeAndLeavesTheRunningVersionWhole) {
  const Entry exe = file_entry("nimra", "new", 0755);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"absolute path", {exe, file_entry((dir / "outside").string(), "evil")}, "its path is absolute"},
      {"dot-dot", {exe, file_entry("../outside", "evil")}, "\"..\" part"},
      {"inner dot-dot", {exe, file_entry("resources/../../outside", "evil")}, "\"..\" part"},
      {"harmless-looking dot-dot", {exe, file_entry("a/../b", "x")}, "\"..\" part"},
      {"absolute symlink", {exe, symlink_entry("etc", "/etc")}, "links outside the install folder"},
      {"symlink out", {exe, symlink_entry("up", "../outside")}, "links outside the install folder"},
      {"deep symlink out", {exe, symlink_entry("a/b/up", "../../../outside")}, "links outside the install folder"},
      {"chain of links out",
       {exe, dir_entry("b"), symlink_entry("b/c", ".."), symlink_entry("x", "b/c/..")},
       "links outside the install folder"},
      {"hard link out", {exe, hardlink_entry("h", "../outside")}, "outside the package's files"},
      {"hard link to nothing", {exe, hardlink_entry("h", "missing")}, "outside the package's files"},
      {"hard link to a symlink",
       {exe, symlink_entry("a/b/l", "../x"), hardlink_entry("top", "a/b/l")},
       "outside the package's files"},
      {"fifo", {exe, Entry{"pipe", Entry::Fifo, "", 0644}}, "not a file, folder or link"},
      {"write through a link",
       {exe, dir_entry("real"), symlink_entry("via", "real"), file_entry("via/x", "x")},
       "cannot be unpacked"},
      {"no executable", {file_entry("nimra-backend", "b", 0755)}, "the package has no executable nimra"},
      {"executable not executable", {file_entry("nimra", "x", 0644)}, "the package has no executable nimra"},
      {"executable is a folder",
       {dir_entry("nimra"), file_entry("nimra/x", "x")},
       "the package has no executable nimra"},
      {"executable links outside", {symlink_entry("nimra", "../app-old/nimra")}, "links outside the install folder"},
      {"empty", {}, "the package is empty"},
  };
  write_text(dir / "victim", "keep");
  for (const auto& c : cases) {
    auto r = install(c.entries);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().find(c.why), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(snapshot(app), before) << c.what;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app", "package.tar.gz", "victim"})) << c.what;
    EXPECT_EQ(read_text(dir / "victim"), "keep");
  }
}

TEST_F(Installer, RefusesWhatIsNoArchive) {
  std::string noise(300000, '\0');  // does not compress, so half the archive ends inside the file's data
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string good = make_archive({file_entry("nimra", noise, 0755)});
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", "the package"},
      {"this is not an archive at all, just text", "the package"},
      {good.substr(0, good.size() / 2), "damaged"},
  };
  for (const auto& [bytes, why] : cases) {
    auto r = install_bytes(bytes);
    ASSERT_FALSE(r.ok()) << bytes.size();
    EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
    expect_untouched();
  }
}

TEST_F(Installer, BoundsWhatItUnpacks) {
  UnpackLimits small;
  small.max_bytes = 1000;
  auto big =
      install({file_entry("nimra", std::string(600, 'a'), 0755), file_entry("more", std::string(600, 'b'))}, small);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().find("the package unpacks to more than 1000 bytes"), std::string::npos) << big.error();
  expect_untouched();

  UnpackLimits few;
  few.max_entries = 3;
  auto many =
      install({file_entry("nimra", "x", 0755), file_entry("a", ""), file_entry("b", ""), file_entry("c", "")}, few);
  ASSERT_FALSE(many.ok());
  EXPECT_NE(many.error().find("more than 3 entries"), std::string::npos) << many.error();
  expect_untouched();

  auto fits =
      install({file_entry("nimra", std::string(500, 'a'), 0755), file_entry("more", std::string(500, 'b'))}, small);
  EXPECT_TRUE(fits.ok()) << fits.error();
}

TEST_F(Installer, StopsWhenCancelled) {
  cancel = true;
  auto r = install({file_entry("nimra", "new", 0755)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "it was cancelled");
  expect_untouched();
}

TEST_F(Installer, SaysSoWhenTheInstallFolderCannotBeWritten) {
  // As root every folder is writable, so the check runs as another user; as anyone else the
  // folder is made read-only.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(app, fs::perms(0755));
  const bool as_root = ::geteuid() == 0;
  if (!as_root) fs::permissions(app, fs::perms(0555));
  const std::string package = make_archive({file_entry("nimra", "new", 0755)});
  write_text(dir / "package.tar.gz", package);
  fs::permissions(dir / "package.tar.gz", fs::perms(0644));
  before = snapshot(app);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string out;
    auto writable = check_install_writable(target);
    out += writable.ok() ? "writable" : writable.error();
    out += "\n";
    const int fd = ::open((dir / "package.tar.gz").c_str(), O_RDONLY);
    std::atomic<bool> no{false};
    auto installed = install_package(fd, target, {}, no);
    out += installed.ok() ? "installed" : installed.error();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string expected_start = "the install folder " + app.string() + " cannot be written by this user";
  const auto nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start) << out;
  EXPECT_EQ(out.substr(nl + 1, expected_start.size()), expected_start) << out;
  EXPECT_EQ(snapshot(app), before);
}

TEST_F(Installer, FindsTheRunningProgram) {
  auto found = running_install_target();
  ASSERT_TRUE(found.ok()) << found.error();
  char self[PATH_MAX];
  ASSERT_NE(::realpath("/proc/self/exe", self), nullptr);
  EXPECT_EQ(found->install_dir / found->executable_name, fs::path(self));
  EXPECT_EQ(found->executable_name, "test_updater_installer");
}

TEST_F(Installer, KeepsTheDownloadInAnAnonymousFileBesideTheFolder) {
  auto file = create_package_file(target);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(::write(file->get(), "abc", 3), 3);
  char back[3];
  ASSERT_EQ(::pread(file->get(), back, 3, 0), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"app"}));
  struct stat st {};
  struct stat parent {};
  ASSERT_EQ(::fstat(file->get(), &st), 0);
  ASSERT_EQ(::stat(dir.path().c_str(), &parent), 0);
  EXPECT_EQ(st.st_dev, parent.st_dev);
}

}  // namespace
}  // namespace nimra::updater
