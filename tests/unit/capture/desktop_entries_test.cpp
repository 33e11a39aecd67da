/*
 * Checks how a window's class and program name lead to the name shown in a .desktop entry, using
 * real files in a temporary tree. The tests write entries under a user and a system directory and
 * ask through lookup(), which hands over both, the user one first. Readings are kept between
 * lookups and judged by file size and time, so two tests set the file times by hand to control
 * what counts as changed. The last test leaves files alone and checks the directory list made from
 * environment variables.
 */
#include "capture/desktop_entries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace nimra::capture {
namespace {

namespace fs = std::filesystem;

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the trees apart when several tests run side by side.
    root_ = fs::temp_directory_path() / ("nimra-entries-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed before TearDown may have left this directory behind; removing one that
    // does not exist is no error.
    fs::remove_all(root_);
    user_ = root_ / "user";
    system_ = root_ / "system";
    fs::create_directories(user_);
    fs::create_directories(system_ / "vendor");
  }
  void TearDown() override { fs::remove_all(root_); }

  // An existing file is replaced. The stream is a temporary, so the text is flushed and closed
  // when the statement ends, before a caller looks the entry up or sets the file's time.
  void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  std::optional<std::string> lookup(ProgramIdentity p) { return desktop_entry_name(p, {user_, system_}); }

  fs::path root_;
  // Set once root_ is: made with it, they would be relative to the working directory.
  fs::path user_;
  fs::path system_;
};

TEST_F(DesktopEntries, MatchesByWindowClassThenFileThenExec) {
  write(system_ / "debian-xterm.desktop",
        "[Desktop Entry]\nName=XTerm\nExec=xterm\nType=Application\nStartupWMClass=XTerm\n");
  write(system_ / "org.example.Notes.desktop", "[Desktop Entry]\nName=Notes\nExec=notes-app %U\n");
  write(system_ / "vendor" / "tool.desktop",
        "# comment\n[Desktop Entry]\nName = Fancy\\sTool\nExec=env LANG=C \"/opt/fancy tool/bin/fancy\" --x\n"
        "[Desktop Action new]\nName=Not this one\n");
  EXPECT_EQ(lookup({"XTerm", "xterm", "xterm"}), "XTerm");
  EXPECT_EQ(lookup({"NOTES", "notes", "whatever"}), "Notes");  // the id's last part, any case
  // Found through Exec in a subdirectory: "env LANG=C" is passed over, the quoted path is cut to
  // its last part "fancy", and "\s" in Name becomes a space. The Name of the later action group
  // does not replace the first one.
  EXPECT_EQ(lookup({"Unknown", "unknown", "fancy"}), "Fancy Tool");
  EXPECT_EQ(lookup({"Unknown", "unknown", "unknown"}), std::nullopt);
  // Empty values match nothing, although the Notes entry has no StartupWMClass either.
  EXPECT_EQ(lookup({"", "", ""}), std::nullopt);
}

TEST_F(DesktopEntries, UserEntriesHideSystemOnesAndHiddenOnesDoNotCount) {
  write(system_ / "editor.desktop", "[Desktop Entry]\nName=System Editor\nStartupWMClass=Ed\n");
  write(user_ / "editor.desktop", "[Desktop Entry]\nName=My Editor\nStartupWMClass=Ed\n");
  EXPECT_EQ(lookup({"Ed", "ed", ""}), "My Editor");
  // The added line changes the file's size, so it is read again even if the clock has not moved on
  // since the last write.
  write(user_ / "editor.desktop", "[Desktop Entry]\nName=My Editor\nStartupWMClass=Ed\nHidden=true\n");
  EXPECT_EQ(lookup({"Ed", "ed", ""}), std::nullopt) << "a hidden user entry deletes the system one";
  write(system_ / "link.desktop", "[Desktop Entry]\nName=A Link\nType=Link\nStartupWMClass=Lk\n");
  // The class matches, but an entry of Type=Link is not a program.
  EXPECT_EQ(lookup({"Lk", "lk", ""}), std::nullopt);
}

TEST_F(DesktopEntries, AnEntryIsReadAgainWhenItsFileChangesAndOnlyThen) {
  const fs::path file = system_ / "viewer.desktop";
  const ProgramIdentity viewer{"Vw", "vw", ""};
  write(file, "[Desktop Entry]\nName=Viewer One\nStartupWMClass=Vw\n");
  const auto written = fs::last_write_time(file);
  EXPECT_EQ(lookup(viewer), "Viewer One");
  // Of the same size and time, the file is taken to be the one already read.
  write(file, "[Desktop Entry]\nName=Viewer Two\nStartupWMClass=Vw\n");
  // "Viewer One" and "Viewer Two" are equally long, so with the old time put back nothing tells
  // the two files apart.
  fs::last_write_time(file, written);
  EXPECT_EQ(lookup(viewer), "Viewer One");
  fs::last_write_time(file, written + std::chrono::seconds(1));
  EXPECT_EQ(lookup(viewer), "Viewer Two") << "a newer time is read again";
  write(file, "[Desktop Entry]\nName=Viewer Number Three\nStartupWMClass=Vw\n");
  // The time is the one of the last reading, which leaves the size as the only difference.
  fs::last_write_time(file, written + std::chrono::seconds(1));
  EXPECT_EQ(lookup(viewer), "Viewer Number Three") << "another size is read again";
  // Entries added and removed count at the next lookup.
  write(user_ / "viewer.desktop", "[Desktop Entry]\nName=My Viewer\nStartupWMClass=Vw\n");
  EXPECT_EQ(lookup(viewer), "My Viewer");
  fs::remove(user_ / "viewer.desktop");
  EXPECT_EQ(lookup(viewer), "Viewer Number Three");
  fs::remove(file);
  EXPECT_EQ(lookup(viewer), std::nullopt);
}

TEST_F(DesktopEntries, EntriesReadAheadAreNotReadAgainByTheLookup) {
  const fs::path file = system_ / "player.desktop";
  write(file, "[Desktop Entry]\nName=Player One\nStartupWMClass=Pl\n");
  const auto written = fs::last_write_time(file);
  auto read = read_desktop_entries_ahead({user_, system_});
  ASSERT_TRUE(read.valid());
  // Without the wait, the rewrite below could come before the reading and the test would depend on
  // timing.
  read.wait();
  EXPECT_FALSE(read_desktop_entries_ahead({user_, system_}).valid()) << "read ahead once only";
  // The file as it was read ahead: its reading is the one taken.
  write(file, "[Desktop Entry]\nName=Player Two\nStartupWMClass=Pl\n");
  fs::last_write_time(file, written);
  // A lookup that opened the file itself would answer "Player Two".
  EXPECT_EQ(lookup({"Pl", "pl", ""}), "Player One");
}

TEST(ApplicationDirs, FollowTheXdgVariables) {
  ::setenv("XDG_DATA_HOME", "/home/u/data", 1);
  ::setenv("XDG_DATA_DIRS", "/a:/b/share:", 1);
  // The trailing colon in XDG_DATA_DIRS makes an empty part, which adds no directory.
  EXPECT_EQ(application_dirs(),
            (std::vector<fs::path>{"/home/u/data/applications", "/a/applications", "/b/share/applications"}));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
  ::setenv("HOME", "/home/v", 1);
  // With both variables unset, the user directory is derived from HOME and the system ones are the
  // standard defaults.
  EXPECT_EQ(application_dirs(), (std::vector<fs::path>{"/home/v/.local/share/applications",
                                                       "/usr/local/share/applications", "/usr/share/applications"}));
}

}  // namespace
}  // namespace nimra::capture
