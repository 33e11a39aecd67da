// The XDG autostart entry: the Exec line must bring any install path back unchanged through
// the same unescaping a session's launcher applies (GLib's key-file reader, the field-code
// pass and shell-style word splitting), and the file must appear whole or not at all.
#include "framework/autostart/xdg_autostart.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nimra::fw {
namespace {

namespace fs = std::filesystem;

// What a launcher does with an entry: the Exec string as GKeyFile unescapes it, "%%" made
// "%", then split into words as the format's quoting rules (those of sh) say.
std::vector<std::string> launcher_argv(const std::string& entry_text) {
  // Undoes the escaping layers in the order a launcher meets them: key-file escapes, then doubled
  // percent signs, then shell quoting. Swapping two steps would give other words, since the
  // key-file pass produces the backslashes that the shell pass consumes.
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  EXPECT_TRUE(g_key_file_load_from_data(kf, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, &err))
      << (err ? err->message : "");
  // Returns a fresh copy with the key-file escapes already resolved, so the key file can be freed
  // before the string is read; the copy is released with g_free below.
  char* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &err);
  g_key_file_free(kf);
  EXPECT_NE(exec, nullptr) << (err ? err->message : "");
  // ASSERT macros need a function returning void, so the null case is left by hand here after the
  // EXPECT has recorded it.
  if (exec == nullptr) return {};
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    // At the last character p[1] is the terminating NUL, so a single trailing "%" falls to the
    // else branch and is reported there.
    if (p[0] == '%' && p[1] == '%') {
      expanded.push_back('%');
      ++p;
    } else {
      EXPECT_NE(p[0], '%') << "a field code left in " << exec;
      expanded.push_back(*p);
    }
  }
  g_free(exec);
  // Zero and null make the range below empty when parsing fails, so the caller's comparison fails
  // too instead of reading a stale vector.
  int argc = 0;
  char** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, &err)) << (err ? err->message : "");
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

TEST(DesktopExecValue, AnyPathSurvivesTheLaunchersUnescaping) {
  // The cases aim at different layers: blanks and quotes at word splitting, "$" and backquotes at
  // shell expansion, tabs and newlines at the line-based key file, backslashes at both layers, and
  // the last path at trimming of outer blanks.
  for (std::string path : {
           "/usr/bin/nimra",
           "/opt/My Apps/nimra",
           "/home/a\"b/nimra",
           "/home/a'b/nimra",
           "/tmp/$HOME/`id`/nimra",
           "/tmp/back\\slash/\\\\two/nimra",
           "/tmp/semi;colon&amp|pipe>/nimra",
           "/tmp/tab\there/new\nline/cr\rx/nimra",
           "/tmp/caf\xc3\xa9/\xe2\x97\x8f/nimra",
           "/tmp/#hash/=equals/[group]/nimra",
           "/tmp/ lead and trail /nimra ",
       }) {
    auto exec = desktop_exec_value(path);
    ASSERT_TRUE(exec.ok()) << path << ": " << exec.error();
    const std::string entry = autostart_entry_text("Nimra", *exec);
    // Comparing the whole vector also proves that exactly one word comes back: "/opt/My
    // Apps/nimra" without quotes would split into "/opt/My" and "Apps/nimra".
    EXPECT_EQ(launcher_argv(entry), std::vector<std::string>{path}) << "Exec=" << *exec;
  }
}

// The session's own launcher, GLib's (dex and the desktops' session managers apply the same
// rules): it loads the entry, looks its program up, and starts it. Each program here is a
// script that leaves a file beside itself.
TEST(DesktopExecValue, GLibsLauncherStartsTheProgramAtAnyPath) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array, and root may be taken
  // from it only after the call.
  char templ[] = "/tmp/nimra-launch-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const fs::path root = templ;
  // These must not begin with a slash: joining an absolute path with "/" discards root, and the
  // script would land outside the temporary folder.
  for (std::string relative : {
           "plain/nimra",
           "My Apps/nimra",
           "a\"b/a'b/nimra",
           "$HOME/`id`/nimra",
           "back\\slash/\\\\two/nimra",
           "semi;colon&amp|pipe>/nimra",
           "tab\there/new\nline/nimra",
           "caf\xc3\xa9/#hash/=equals/[group]/nimra",
           " lead and trail /nimra ",
       }) {
    const fs::path program = root / relative;
    fs::create_directories(program.parent_path());
    // The temporary stream closes at the end of the statement. A script still open for writing
    // could not be executed. The quoted "$0" keeps a path with blanks in one piece, so
    // "plain/nimra" leaves "plain/nimra.ran".
    std::ofstream(program) << "#!/bin/sh\ntouch \"$0.ran\"\n";
    fs::permissions(program, fs::perms::owner_all);
    auto exec = desktop_exec_value(program.string());
    ASSERT_TRUE(exec.ok()) << program << ": " << exec.error();
    const fs::path entry = root / "entry.desktop";
    std::ofstream(entry) << autostart_entry_text("Nimra", *exec);

    // GLib gives null here also when it cannot find the program named by Exec, so the script has
    // to exist and be executable before the entry is loaded.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib refused Exec=" << *exec;
    GError* err = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &err)) << (err ? err->message : "");
    g_clear_error(&err);
    g_object_unref(info);
    const fs::path ran = program.string() + ".ran";
    // Launching returns without waiting for the child, so its file is polled for: 200 rounds of 50
    // ms, about ten seconds at most.
    for (int i = 0; i < 200 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(ran)) << "not started: " << program;
  }
  fs::remove_all(root);
}

TEST(DesktopExecValue, RefusesWhatTheFormatCannotCarry) {
  EXPECT_EQ(desktop_exec_value("").error(), "the program's path is empty");
  EXPECT_EQ(desktop_exec_value("/tmp/\xff/nimra").error(), "the program's path is not valid UTF-8");
  // The hex escape stops at "z", which is no hex digit, so the string holds the single byte 0x01
  // followed by "z".
  EXPECT_EQ(desktop_exec_value(std::string("/tmp/a\x01z")).error(), "the program's path holds a control character");
  // A percent sign is refused wherever it stands: alone, looking like a field code, already
  // doubled, or last in the path.
  for (const char* path : {"/tmp/100%/nimra", "/tmp/%f %U/nimra", "/tmp/%%/nimra", "/opt/nimra%"}) {
    EXPECT_EQ(desktop_exec_value(path).error(),
              "the program's path holds a \"%\", which the session's launcher cannot start")
        << path;
  }
}

TEST(DesktopExecValue, PlainPathReadsAsExpected) {
  EXPECT_EQ(*desktop_exec_value("/usr/bin/nimra"), "\"/usr/bin/nimra\"");
  // In the file this reads "/a b/\\$x" inside the quotes. The key-file reader turns the two
  // backslashes into one, and the shell rules then turn backslash-dollar into a plain dollar,
  // giving back /a b/$x.
  EXPECT_EQ(*desktop_exec_value("/a b/$x"), "\"/a b/\\\\$x\"");
}

TEST(AutostartEntryActive, HiddenOrSwitchedOffInTheMainGroupOnly) {
  struct Case {
    const char* text;
    bool active;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\r\nX-GNOME-Autostart-enabled=false\r\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action off]\nHidden=true\n", true},
      {"", true},
  };
  // An entry counts as active unless its main group says otherwise, so even empty text is active.
  // Whether the file exists is a separate question, which is_enabled() answers in the tests below.
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_active(c.text), c.active) << c.text;
}

// Gives each test a fresh temporary folder. TearDown runs after a failed ASSERT as well, so the
// folder goes away either way.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/nimra-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
  // text comparison.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryDisableRemovesIt) {
  const fs::path entry = root_ / "config" / "autostart" / "com.nimra.desktop.desktop";
  // The program's path comes from a callback returning a Result, which lets the tests supply any
  // path or a failure.
  XdgAutostart facility(entry, "Nimra", [] { return Result<std::string>(std::string("/opt/Nimra App/nimra")); });

  EXPECT_FALSE(*facility.is_enabled());  // not even the folder exists yet
  ASSERT_TRUE(facility.enable().ok());
  EXPECT_TRUE(*facility.is_enabled());
  const std::string text = read(entry);
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Nimra\nExec=\"/opt/Nimra App/nimra\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(launcher_argv(text), std::vector<std::string>{"/opt/Nimra App/nimra"});
  struct stat st {};
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(entry.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // made by us, so private
  // Nothing but the entry is left behind in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(facility.enable().ok());  // again: replaces, still one file
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(facility.disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*facility.is_enabled());
  EXPECT_TRUE(facility.disable().ok());  // already gone is no error
}

TEST_F(XdgAutostartTest, EnableOverAnEntryTheSessionSwitchedOff) {
  const fs::path entry = root_ / "autostart" / "n.desktop";
  fs::create_directories(entry.parent_path());
  // Starts from an entry that exists but is switched off, so is_enabled() has to look inside the
  // file, and enable() must not let the old Hidden line survive in effect.
  std::ofstream(entry) << "[Desktop Entry]\nExec=old\nHidden=true\n";
  XdgAutostart facility(entry, "Nimra", [] { return Result<std::string>(std::string("/usr/bin/nimra")); });
  EXPECT_FALSE(*facility.is_enabled());
  ASSERT_TRUE(facility.enable().ok());
  EXPECT_TRUE(*facility.is_enabled());
}

TEST_F(XdgAutostartTest, APathTheLauncherCannotStartWritesNoEntry) {
  const fs::path entry = root_ / "autostart" / "com.nimra.desktop.desktop";
  XdgAutostart facility(entry, "Nimra", [] { return Result<std::string>(std::string("/opt/100%/nimra")); });
  // The refusal from building the Exec value comes out of enable() word for word, and no entry has
  // been written by then.
  EXPECT_EQ(facility.enable().error(), "the program's path holds a \"%\", which the session's launcher cannot start");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*facility.is_enabled());
}

TEST_F(XdgAutostartTest, FailuresCarryTheSystemsDescription) {
  // The autostart "folder" is a file: nothing can be created under it.
  fs::create_directories(root_);
  std::ofstream(root_ / "autostart") << "not a folder";
  XdgAutostart blocked(root_ / "autostart" / "n.desktop", "Nimra",
                       [] { return Result<std::string>(std::string("/usr/bin/nimra")); });
  auto enabled = blocked.enable();
  ASSERT_FALSE(enabled.ok());
  // Searches for the system's wording instead of comparing the full message, leaving the text
  // around it free to change.
  EXPECT_NE(enabled.error().find("Not a directory"), std::string::npos) << enabled.error();
  // A path that runs through a plain file is answered with "not enabled", not with an error.
  EXPECT_FALSE(*blocked.is_enabled());

  // When the callback fails, enable() passes its error on unchanged and creates no entry.
  XdgAutostart no_program(root_ / "a" / "n.desktop", "Nimra",
                          [] { return Result<std::string>(Error{"could not find the program's path: gone"}); });
  EXPECT_EQ(no_program.enable().error(), "could not find the program's path: gone");
  EXPECT_FALSE(fs::exists(root_ / "a" / "n.desktop"));

  if (geteuid() != 0) {  // root reads and writes through any mode
    fs::create_directories(root_ / "ro");
    // Read and execute allow listing and entering the folder, but without write permission no file
    // can be created in it.
    fs::permissions(root_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    XdgAutostart readonly(root_ / "ro" / "n.desktop", "Nimra",
                          [] { return Result<std::string>(std::string("/usr/bin/nimra")); });
    EXPECT_NE(readonly.enable().error().find("Permission denied"), std::string::npos);
    fs::permissions(root_ / "ro", fs::perms::owner_all);
  }
}

TEST(XdgConfigHome, FollowsTheEnvironment) {
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied because the pointers from getenv may no longer hold the old values once setenv or
  // unsetenv has run.
  const std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";

  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(*xdg_config_home(), "/x/conf");
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);  // XDG says relative paths are ignored
  setenv("HOME", "/h", 1);
  EXPECT_EQ(*xdg_config_home(), "/h/.config");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*xdg_config_home(), "/h/.config");
  unsetenv("HOME");
  // With neither variable set there is no base folder to derive, so the result is an error and not
  // a guessed path.
  EXPECT_FALSE(xdg_config_home().ok());

  // Both variables are unset by now, so one that was absent at the start needs nothing done. The
  // checks above are EXPECTs, so a failed one still reaches this restoring step.
  if (saved_xdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (saved_home) setenv("HOME", home.c_str(), 1);
}

TEST(CurrentExecutable, IsThisTestProgram) {
  auto self = current_executable();
  ASSERT_TRUE(self.ok());
  // Only the file name is compared, so the build folder may be anywhere, but renaming the test
  // binary means changing this string.
  EXPECT_EQ(fs::path(*self).filename(), "test_xdg_autostart");
}

}  // namespace
}  // namespace nimra::fw
