/*
 * Checks how the bytes of the state file become a NimraState, how a state becomes bytes again, and
 * what happens to the file and its folders on disk. The reader and writer tests work on strings
 * alone and meet where a formatted state has to parse back to the same value. The disk tests use a
 * fixture that points XDG_CONFIG_HOME into a fresh folder under /tmp, so that load_state,
 * save_state and persist_dot_position work on real files, links, pipes and permission bits. They
 * plant something at file() or folder(), call those functions through the fake app, and then
 * compare the bytes, modes and folder entries that are left.
 */
#include "state/state_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "fake_app.h"

namespace nimra::state {
namespace {

namespace fs = std::filesystem;

NimraState on(std::optional<DotPosition> p = std::nullopt) {
  return NimraState{p, true};
}
// Without an argument this equals a default NimraState. A disk test that has to tell a file that
// was read from the fallback therefore plants one with the switch on.
NimraState off(std::optional<DotPosition> p = std::nullopt) {
  return NimraState{p, false};
}

// Bytes as they might be found on disk, and what they read as (nullopt: unreadable, so the
// shell goes on with the default state).
struct ReadCase {
  std::string bytes;
  // nullopt is not the same as off(): the latter means that the bytes were readable and gave the
  // default values.
  std::optional<NimraState> expected;
};

// In a position x and y are required, while monitor and scale fall back to 0 and 0.0, so
// {"x":4,"y":8} reads as {4, 8, 0, 0.0}. A bad value under a known key rejects the whole text
// instead of falling back for that one field.
TEST(StateReader, BytesToState) {
  const std::optional<NimraState> unreadable;
  // The integer rows sit on both sides of a limit: 2147483647 is taken and 2147483648 refused, and
  // monitor takes 18446744073709551615 but not one more. A reader that went through a double would
  // fail here, since a double holds every whole number exactly only up to 2^53.
  const std::vector<ReadCase> cases = {
      // What the shell itself writes, and its smallest readable forms.
      {"{\n  \"dot_position\": null,\n  \"dot_enabled\": false\n}", off()},
      {"{\"dot_position\":{\"x\":-300,\"y\":5000,\"monitor\":1,\"scale\":1.25},\"dot_enabled\":true}",
       on(DotPosition{-300, 5000, 1, 1.25})},
      {"{}", off()},
      {"{\"dot_enabled\":true}", on()},
      {"{\"dot_position\":null,\"dot_enabled\":true}", on()},
      {"{\"dot_position\":{\"x\":4,\"y\":8}}", off(DotPosition{4, 8, 0, 0.0})},
      // Missing, repeated and mistyped fields spoil the whole file.
      {"{\"dot_position\":{\"x\":4}}", unreadable},
      {"{\"dot_position\":{\"y\":4}}", unreadable},
      {"{\"dot_position\":{\"x\":4,\"x\":5,\"y\":8}}", unreadable},
      {"{\"dot_position\":{\"x\":4,\"y\":8,\"monitor\":0,\"monitor\":0}}", unreadable},
      {"{\"dot_enabled\":true,\"dot_enabled\":true}", unreadable},
      {"{\"dot_position\":null,\"dot_position\":null}", unreadable},
      {"{\"dot_enabled\":\"true\"}", unreadable},
      {"{\"dot_enabled\":null}", unreadable},
      {"{\"dot_enabled\":1}", unreadable},
      {"{\"dot_position\":\"here\"}", unreadable},
      {"{\"dot_position\":5}", unreadable},
      {"{\"dot_position\":true}", unreadable},
      // Integer rules: whole numbers as written, within range.
      {"{\"dot_position\":{\"x\":10.5,\"y\":8}}", unreadable},
      {"{\"dot_position\":{\"x\":10.0,\"y\":8}}", unreadable},
      {"{\"dot_position\":{\"x\":1e3,\"y\":8}}", unreadable},
      {"{\"dot_position\":{\"x\":null,\"y\":8}}", unreadable},
      {"{\"dot_position\":{\"x\":\"4\",\"y\":8}}", unreadable},
      {"{\"dot_position\":{\"x\":-2147483648,\"y\":2147483647}}", off(DotPosition{INT32_MIN, INT32_MAX, 0, 0.0})},
      {"{\"dot_position\":{\"x\":2147483648,\"y\":0}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":-2147483649}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"monitor\":18446744073709551615}}",
       off(DotPosition{0, 0, UINT64_MAX, 0.0})},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"monitor\":18446744073709551616}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"monitor\":-1}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"monitor\":1.0}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"monitor\":null}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"scale\":2}}", off(DotPosition{0, 0, 0, 2.0})},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"scale\":-1.5e-3}}", off(DotPosition{0, 0, 0, -1.5e-3})},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"scale\":null}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"scale\":\"1\"}}", unreadable},
      {"{\"dot_position\":{\"x\":0,\"y\":0,\"scale\":1e400}}", unreadable},
      // Unknown keys are skipped, but must still be well-formed JSON.
      {"{\"theme\":[1,{\"a\":null}],\"dot_enabled\":true,\"Dot_Enabled\":false}", on()},
      {"{\"dot_position\":{\"x\":1,\"note\":\"left\",\"y\":2}}", off(DotPosition{1, 2, 0, 0.0})},
      {"{\"theme\":[1,],\"dot_enabled\":true}", unreadable},
      {"{\"note\":\"\xff\",\"dot_enabled\":true}", unreadable},
      // The array forms.
      {"[null,true]", on()},
      {"[{\"x\":4,\"y\":8}]", off(DotPosition{4, 8, 0, 0.0})},
      {"[]", off()},
      {"[null,true,1]", unreadable},
      {"[null,\"true\"]", unreadable},
      {"{\"dot_position\":[1,2]}", off(DotPosition{1, 2, 0, 0.0})},
      {"{\"dot_position\":[1,2,3,4.5]}", off(DotPosition{1, 2, 3, 4.5})},
      {"{\"dot_position\":[1]}", unreadable},
      {"{\"dot_position\":[]}", unreadable},
      {"{\"dot_position\":[1,2,3,4,5]}", unreadable},
      {"[[1,2],false]", off(DotPosition{1, 2, 0, 0.0})},
      // Other top-level values, and what surrounds the value.
      {"null", unreadable},
      {"true", unreadable},
      {"\"state\"", unreadable},
      {"5", unreadable},
      {"", unreadable},
      {"\xef\xbb\xbf{\"dot_enabled\":true}", unreadable},
      {"{\"dot_enabled\":true} x", unreadable},
      {"{\"dot_enabled\":true}{}", unreadable},
      {"{\"dot_enabled\":true}\f", unreadable},
      {" \t\r\n{\"dot_enabled\":true} \t\r\n", on()},
      {"{\"dot_enabled\":tru", unreadable},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the bytes in the message are what identifies a failing one.
    EXPECT_EQ(parse_state(c.bytes), c.expected) << c.bytes;
  }
}

TEST(StateReader, DotPositionReaderNamesTheProblem) {
  // The save_dot_position command passes these texts on to the page.
  auto read = [](const char* text) { return read_dot_position(*json::parse(text)); };
  // The lambda dereferences the result of the parse, so a text given to it must be well-formed
  // JSON; only its shape may be wrong.
  EXPECT_EQ(read("{\"x\":4}").error(), "missing field `y`");
  EXPECT_EQ(read("{\"x\":4,\"x\":4,\"y\":1}").error(), "duplicate field `x`");
  // The message speaks of four elements although two are enough: [1,2] is accepted in the table
  // above, with monitor and scale at their defaults.
  EXPECT_EQ(read("[1]").error(), "invalid length 1, expected struct DotPosition with 4 elements");
  EXPECT_EQ(read("null").error(), "invalid type: null, expected struct DotPosition");
  EXPECT_EQ(read("{\"x\":1.5,\"y\":1}").error(), "invalid type: floating point `1.5`, expected i32");
  // Asserted first, because the next line dereferences the result.
  ASSERT_TRUE(read("[7,-8,2,0.5]").ok());
  EXPECT_EQ(*read("[7,-8,2,0.5]"), (DotPosition{7, -8, 2, 0.5}));
}

// The layout is compared byte for byte: two spaces per level, a fixed order of keys, and no
// newline after the closing brace.
TEST(StateWriter, ExactBytes) {
  EXPECT_EQ(format_state(NimraState{}),
            "{\n"
            "  \"dot_position\": null,\n"
            "  \"dot_enabled\": false\n"
            "}");
  EXPECT_EQ(format_state(on(DotPosition{-300, 1008, 0, 0.0})),
            "{\n"
            "  \"dot_position\": {\n"
            "    \"x\": -300,\n"
            "    \"y\": 1008,\n"
            "    \"monitor\": 0,\n"
            "    \"scale\": 0.0\n"
            "  },\n"
            "  \"dot_enabled\": true\n"
            "}");
  // The extremes have to come out in full. monitor is unsigned, so its top value must not turn
  // into -1 on the way to text.
  EXPECT_EQ(format_state(off(DotPosition{INT32_MIN, INT32_MAX, UINT64_MAX, 1.25})),
            "{\n"
            "  \"dot_position\": {\n"
            "    \"x\": -2147483648,\n"
            "    \"y\": 2147483647,\n"
            "    \"monitor\": 18446744073709551615,\n"
            "    \"scale\": 1.25\n"
            "  },\n"
            "  \"dot_enabled\": false\n"
            "}");
}

// Cuts the printed scale out of a whole formatted state. scale is the last field of the position,
// so no comma follows it and the number ends at the newline: the line "scale": 1.25 gives 1.25.
std::string scale_text(double scale) {
  const std::string text = format_state(off(DotPosition{0, 0, 0, scale}));
  const std::string key = "\"scale\": ";
  // find gives the start of the key; adding its 9 characters (the quoted word, the colon and the
  // space) leads to the number's first character.
  const auto at = text.find(key) + key.size();
  return text.substr(at, text.find('\n', at) - at);
}

// The table brackets the points where the notation changes: 1e15 is still written out while 1e16
// is not, and 0.00001 is plain while 1e-6 is not. A whole number in plain form keeps its ".0"; the
// exponent form does without.
TEST(StateWriter, ScaleIsTheShortestTextThatReadsBack) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {1.25, "1.25"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(scale_text(value), text) << value;
    auto back = parse_state(format_state(off(DotPosition{0, 0, 0, value})));
    ASSERT_TRUE(back.has_value()) << text;
    // Equal, not merely close: the shortest text is only good enough if it leads back to the very
    // same double. The smallest and the largest positive double in the table test this at the ends
    // of the range.
    EXPECT_EQ(back->dot_position->scale, value) << text;
  }
  // JSON has no spelling for these; the file must stay readable.
  EXPECT_EQ(scale_text(std::nan("")), "0.0");
  // 0.0 is also what a missing scale reads as, so a scale that cannot be written comes back as if
  // it had not been given.
  EXPECT_EQ(scale_text(std::numeric_limits<double>::infinity()), "0.0");
}

// A private configuration folder for each test.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nimra-state-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The config folder is named here but not created, which lets a test see the save create it
    // and check the mode it gets.
    set_env("XDG_CONFIG_HOME", (root_ / "config").string());
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run after this one.
  void TearDown() override {
    for (auto& [name, value] : saved_env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }
  // Only the first change of a name records the old value. A test that sets XDG_CONFIG_HOME again
  // after SetUp would otherwise save the fixture's own path as the one to restore.
  void set_env(const std::string& name, const std::string& value) {
    if (!saved_env_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
  // The last part has to match the identifier that FakeApp answers.
  fs::path folder() const { return root_ / "config" / "com.nimra.desktop"; }
  fs::path file() const { return folder() / "nimra-state.json"; }
  // The folder gets the mode the umask leaves, not a private one. The stream is a temporary, so
  // the bytes are flushed and the file closed by the end of the statement, before a load looks at
  // it.
  void write_file(const std::string& bytes) {
    fs::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // A file that cannot be opened gives an empty string, so a comparison with the expected text
  // fails instead of throwing. Links are followed.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Hidden names are listed too, so a leftover temporary file shows up whatever it is called. The
  // order is unspecified, which does not matter as long as a single name is expected.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    return names;
  }

  testing::FakeApp app_;
  fs::path root_;
  // Values from before the first change; nullopt marks a variable that was not set, which TearDown
  // must unset rather than set to an empty text.
  std::map<std::string, std::optional<std::string>> saved_env_;
};

TEST_F(StateFileTest, PathFollowsTheConfigurationFolder) {
  EXPECT_EQ(state_file_path(app_), file());
  // A relative XDG_CONFIG_HOME is not a base folder; the home's .config is used instead.
  set_env("XDG_CONFIG_HOME", "relative/config");
  // HOME has to change as well, or the fallback would lead into the real home folder of whoever
  // runs the test.
  set_env("HOME", (root_ / "home").string());
  EXPECT_EQ(state_file_path(app_), root_ / "home" / ".config" / "com.nimra.desktop" / "nimra-state.json");
}

TEST_F(StateFileTest, NoFileIsTheDefaultState) {
  EXPECT_EQ(load_state(app_), NimraState{});
}

TEST_F(StateFileTest, SaveCreatesPrivateFoldersAndWritesTheExactText) {
  const NimraState state = on(DotPosition{12, 34, 0, 0.0});
  ASSERT_TRUE(save_state(app_, state).ok());
  EXPECT_EQ(read(file()), format_state(state));
  EXPECT_EQ(load_state(app_), state);
  struct stat st {};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  // The mask removes the file type, which st_mode carries next to the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((root_ / "config").c_str(), &st), 0);
  // The parent did not exist either: the save creates both levels, and both are private.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"nimra-state.json"});
}

TEST_F(StateFileTest, SaveReplacesTheFileInsteadOfRewritingItInPlace) {
  write_file("{\"dot_enabled\":true}");
  // A second name for the old file: an in-place rewrite would change what it shows too.
  const fs::path old_copy = root_ / "old-link";
  // A hard link is another name for the same inode. Putting a new file under file() takes that
  // name away from the old inode, which keeps its bytes under this one.
  fs::create_hard_link(file(), old_copy);
  ASSERT_TRUE(save_state(app_, off()).ok());
  EXPECT_EQ(read(old_copy), "{\"dot_enabled\":true}");
  EXPECT_EQ(read(file()), format_state(off()));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"nimra-state.json"});
}

TEST_F(StateFileTest, SaveFailuresNameTheStepAndLeaveNothingBehind) {
  // Where the folder should be there is a file.
  fs::create_directories(root_ / "config");
  std::ofstream(folder()) << "not a folder";
  auto r = save_state(app_, on());
  ASSERT_FALSE(r.ok());
  // The part before the colon names the step, the rest is the system's own text for the error.
  EXPECT_EQ(r.error(), "could not create config dir: Not a directory");

  // The file's name is taken by a folder: the new text cannot be put in its place.
  fs::remove(folder());
  // This creates the folder and, within it, a directory under the state file's name. A regular
  // file cannot be renamed over a directory.
  fs::create_directories(file());
  r = save_state(app_, on());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not write state: Is a directory");
  // The one entry is the planted directory; a temporary file left by the failed save would be a
  // second.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"nimra-state.json"});
  EXPECT_EQ(load_state(app_), NimraState{});
}

// The limit is inclusive. Spaces after the value are valid JSON, so both files hold the same
// readable text and differ only in length: the 20 bytes of body are padded to exactly
// kMaxStateFileBytes, then to one more.
TEST_F(StateFileTest, AnOversizedFileReadsAsTheDefaultState) {
  const std::string body = "{\"dot_enabled\":true}";
  write_file(body + std::string(kMaxStateFileBytes - body.size(), ' '));
  EXPECT_EQ(load_state(app_), on());
  write_file(body + std::string(kMaxStateFileBytes - body.size() + 1, ' '));
  EXPECT_EQ(load_state(app_), NimraState{});
}

// The new file is written from a NimraState, which has no place for "theme" or "extra", so those
// keys do not survive the first save.
TEST_F(StateFileTest, PersistingAPositionKeepsTheSwitchAndDropsUnknownKeys) {
  write_file("{\"dot_enabled\":true,\"theme\":\"dark\",\"dot_position\":{\"x\":1,\"y\":2,\"extra\":3}}");
  ASSERT_TRUE(persist_dot_position(app_, DotPosition{640, 360, 0, 0.0}).ok());
  EXPECT_EQ(read(file()), format_state(on(DotPosition{640, 360, 0, 0.0})));
}

// The damaged text still shows the switch as true, but a text that does not parse counts as the
// default state, and the position is added to that.
TEST_F(StateFileTest, PersistingAPositionOverADamagedFileSwitchesTheDotOff) {
  write_file("{\"dot_enabled\":true,");
  ASSERT_TRUE(persist_dot_position(app_, DotPosition{5, 6, 2, 1.5}).ok());
  EXPECT_EQ(load_state(app_), off(DotPosition{5, 6, 2, 1.5}));
}

// Something other than a regular file where the state file belongs reads as the default state
// at once: a named pipe would block a plain open and read until a writer came, for good.
TEST_F(StateFileTest, AnythingButARegularFileReadsAsTheDefaultStateWithoutWaiting) {
  fs::create_directories(folder());
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  // Shared with the thread, so that the promise stays alive for it even if the test returns first.
  auto reading = std::make_shared<std::promise<NimraState>>();
  auto read_state = reading->get_future();
  // Detached because a load stuck on the pipe would make join wait for good; the future of
  // std::async would wait in its destructor in the same way.
  std::thread([this, reading] { reading->set_value(load_state(app_)); }).detach();
  ASSERT_EQ(read_state.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the read blocks on the pipe";
  EXPECT_EQ(read_state.get(), NimraState{});
  // A save puts a real file in its place.
  ASSERT_TRUE(save_state(app_, on()).ok());
  EXPECT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(load_state(app_), on());

  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(load_state(app_), NimraState{});
  fs::remove(file());
  fs::create_symlink("/dev/zero", file());  // a device behind a link: endless bytes
  EXPECT_EQ(load_state(app_), NimraState{});
}

// Follows links, so a link answers with its target's mode. A failed stat is recorded without
// ending the test, and the zeroed struct is returned. The word struct is needed since the function
// stat hides the type's plain name.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// The load narrows the folder just as the save does. This holds for the app's own folder; folders
// that are reached through a link are left as they are, as the tests further down check.
TEST_F(StateFileTest, AFolderOthersMayWriteToIsNarrowedBeforeItIsUsed) {
  write_file("{\"dot_enabled\":true}");
  for (mode_t open_mode : {0777, 0775, 0757, 0755}) {
    chmod(folder().c_str(), open_mode);
    EXPECT_EQ(load_state(app_), on()) << std::oct << open_mode;
    // The wider mask also compares the setuid, setgid and sticky bits, so these must be clear too.
    EXPECT_EQ(stat_of(folder()).st_mode & 07777, 0700u) << std::oct << open_mode;
    // The load has already narrowed the folder; it is opened up again so that the save is tested
    // on its own.
    chmod(folder().c_str(), open_mode);
    ASSERT_TRUE(save_state(app_, off()).ok());
    EXPECT_EQ(stat_of(folder()).st_mode & 07777, 0700u) << std::oct << open_mode;
    // Puts the switch back on, which the load at the start of the next round expects.
    ASSERT_TRUE(save_state(app_, on()).ok());
  }
}

TEST_F(StateFileTest, AFolderOfAnotherUserIsNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  write_file("{\"dot_enabled\":true}");
  const std::string planted = read(file());
  // The test runs as root here, whom permission bits do not stop, so the refusals below have to
  // come from a check of the owner.
  ASSERT_EQ(chown(folder().c_str(), 65534, 65534), 0);
  EXPECT_EQ(load_state(app_), NimraState{});
  auto r = save_state(app_, on(DotPosition{1, 2, 0, 0.0}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not create config dir: " + folder().string() + " belongs to another user");
  EXPECT_EQ(read(file()), planted);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"nimra-state.json"});
  // Nor through a link of ours that leads there; a link to a folder of ours is fine.
  const fs::path theirs = root_ / "theirs";
  // The rename keeps the owner and the contents; the link then takes the old name.
  fs::rename(folder(), theirs);
  fs::create_directory_symlink(theirs, folder());
  EXPECT_EQ(load_state(app_), NimraState{});
  EXPECT_FALSE(save_state(app_, on()).ok());
  // Back to root, the user this test runs as. The link itself is unchanged, so it is the owner of
  // the folder behind it that decides.
  ASSERT_EQ(chown(theirs.c_str(), 0, 0), 0);
  EXPECT_EQ(load_state(app_), on());
  ASSERT_TRUE(save_state(app_, off()).ok());
  EXPECT_EQ(read(theirs / "nimra-state.json"), format_state(off()));
}

// A dotfile tool keeps the state file as a link into its own folder: reads and saves go to
// the link's final target, the link stays, and the folders on the way and the target's mode
// are the user's and stay as they are.
TEST_F(StateFileTest, ALinkedFileIsReadAndWrittenAtItsTargetAndTheLinkStays) {
  const fs::path kept = root_ / "dotfiles" / "nimra";
  const fs::path target = kept / "state.json";
  struct LinkCase {
    const char* name;
    // Created in this order. The first must be the state file's own link, because the check with
    // read_symlink compares against front().
    std::vector<std::pair<fs::path, fs::path>> links;  // link -> what it holds, in order
  };
  // A relative link is resolved from the folder that holds it: from config/com.nimra.desktop two
  // steps up lead to root_, and from there down to dotfiles/nimra/state.json.
  const std::vector<LinkCase> cases = {
      {"absolute", {{file(), target}}},
      {"relative", {{file(), fs::path("..") / ".." / "dotfiles" / "nimra" / "state.json"}}},
      {"through a second link", {{file(), root_ / "hop.json"}, {root_ / "hop.json", target}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "config");
    fs::remove_all(root_ / "dotfiles");
    // The link from an earlier round has to go, since create_symlink fails on a name that exists.
    fs::remove(root_ / "hop.json");
    fs::create_directories(folder());
    fs::create_directories(kept);
    // Set explicitly, because the mode at creation depends on the umask.
    chmod(kept.c_str(), 0755);
    std::ofstream(target, std::ios::binary) << "{\"dot_enabled\":true}";
    chmod(target.c_str(), 0644);
    for (const auto& [link, holds] : c.links) fs::create_symlink(holds, link);

    EXPECT_EQ(load_state(app_), on());
    EXPECT_EQ(stat_of(kept).st_mode & 07777, 0755u);
    const NimraState moved = on(DotPosition{40, 50, 0, 0.0});
    ASSERT_TRUE(persist_dot_position(app_, DotPosition{40, 50, 0, 0.0}).ok());
    ASSERT_TRUE(fs::is_symlink(file()));
    // The link must still hold the same text, so the relative one may not have become absolute.
    EXPECT_EQ(fs::read_symlink(file()), c.links.front().second);
    EXPECT_EQ(read(target), format_state(moved));
    EXPECT_EQ(load_state(app_), moved);
    EXPECT_EQ(stat_of(kept).st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(target).st_mode & 07777, 0644u);
    // No temporary file stays behind, here or there.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"nimra-state.json"});
    // Counts the entries next to the target: 1 means state.json alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);
    ASSERT_TRUE(save_state(app_, off()).ok());
    EXPECT_EQ(read(target), format_state(off()));
    EXPECT_TRUE(fs::is_symlink(file()));
  }
}

// Linked straight into the home folder, or with the whole state folder linked to one of the
// user's: a start and a save leave the folders' modes and the file's as the user set them.
TEST_F(StateFileTest, TheUsersFoldersAndFileKeepTheirModes) {
  const fs::path home = root_ / "home";
  struct ModeCase {
    const char* name;
    bool link_folder;  // the state folder is the link, else the state file is
    mode_t folder_mode;
    mode_t file_mode;
  };
  // The modes differ from case to case, so a save that gave folders or files one fixed mode would
  // fail in at least one of them.
  for (const ModeCase c : {ModeCase{"file into home", false, 0755, 0644}, ModeCase{"file, 0750", false, 0750, 0640},
                           ModeCase{"file, private", false, 0700, 0600}, ModeCase{"folder link", true, 0755, 0644}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "config");
    fs::remove_all(home);
    fs::create_directories(home);
    chmod(home.c_str(), c.folder_mode);
    const fs::path target = home / "nimra-state.json";
    std::ofstream(target, std::ios::binary) << "{\"dot_enabled\":true}";
    chmod(target.c_str(), c.file_mode);
    // Only the parent is created, because in the folder case the folder's own name must stay free
    // for the link.
    fs::create_directories(folder().parent_path());
    if (c.link_folder) {
      fs::create_directory_symlink(home, folder());
    } else {
      fs::create_directories(folder());
      fs::create_symlink(target, file());
    }
    EXPECT_EQ(load_state(app_), on());
    EXPECT_EQ(stat_of(home).st_mode & 07777, c.folder_mode);
    ASSERT_TRUE(save_state(app_, off()).ok());
    EXPECT_EQ(read(target), format_state(off()));
    EXPECT_EQ(stat_of(home).st_mode & 07777, c.folder_mode);
    EXPECT_EQ(stat_of(target).st_mode & 07777, c.file_mode);
    if (!c.link_folder) {
      EXPECT_EQ(stat_of(folder()).st_mode & 07777, 0700u);  // ours, as before
    }
  }
}

// A folder that others may write to could hold their file in place of the user's: the link
// into it is neither read nor written, and the folder is not changed to make it pass.
TEST_F(StateFileTest, ALinkIntoAFolderOthersMayWriteToIsRefusedAndLeftAsItIs) {
  const fs::path shared = root_ / "shared";
  // 0775 opens the folder to its group, 0757 to everyone else, and 0777 to both. 01777 adds the
  // sticky bit, as /tmp has it, and that does not make the folder acceptable.
  for (mode_t open_mode : {0775, 0757, 0777, 01777}) {
    SCOPED_TRACE(open_mode);
    for (bool link_folder : {false, true}) {
      fs::remove_all(root_ / "config");
      fs::remove_all(shared);
      fs::create_directories(shared);
      std::ofstream(shared / "nimra-state.json", std::ios::binary) << "{\"dot_enabled\":true}";
      chmod(shared.c_str(), open_mode);
      fs::create_directories(folder().parent_path());
      if (link_folder) {
        fs::create_directory_symlink(shared, folder());
      } else {
        fs::create_directories(folder());
        fs::create_symlink(shared / "nimra-state.json", file());
      }
      EXPECT_EQ(load_state(app_), NimraState{});
      auto r = save_state(app_, off());
      ASSERT_FALSE(r.ok());
      // The message names the folder the link leads to, not the link, so the user learns which one
      // to change.
      EXPECT_EQ(r.error(), "could not create config dir: " + shared.string() + " may be written to by other users");
      EXPECT_EQ(read(shared / "nimra-state.json"), "{\"dot_enabled\":true}");
      EXPECT_EQ(stat_of(shared).st_mode & 07777, open_mode);
    }
  }
}

TEST_F(StateFileTest, ALinkToSomethingOtherThanAFileIsReplacedByTheSavedFile) {
  fs::create_directories(folder());
  // A link to nothing and a link to a device: behind neither is there a regular file of the user's
  // to keep, so the link may give way.
  for (const fs::path& holds : {root_ / "missing.json", fs::path("/dev/null")}) {
    SCOPED_TRACE(holds.string());
    // Removes what the round before left, by then a regular file; in the first round there is
    // nothing to remove, which is no error.
    fs::remove(file());
    fs::create_symlink(holds, file());
    EXPECT_EQ(load_state(app_), NimraState{});
    ASSERT_TRUE(save_state(app_, on()).ok());
    // symlink_status looks at the name itself. A check that followed links would also pass for a
    // link to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(load_state(app_), on());
  }
  // The save must not have written through the dangling link, nor, in the next line, have put a
  // file in place of the device, which a run as root could do.
  EXPECT_FALSE(fs::exists(root_ / "missing.json"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(StateFileTest, ALinkIntoAFolderOfAnotherUserIsNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const fs::path theirs = root_ / "theirs";
  fs::create_directories(theirs);
  std::ofstream(theirs / "state.json") << "{\"dot_enabled\":true}";
  fs::create_directories(folder());
  fs::create_symlink(theirs / "state.json", file());
  // Handed over last, when the file and the link are in place. The state folder stays ours, so the
  // refusal is about the target's folder alone.
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(load_state(app_), NimraState{});
  auto r = save_state(app_, off());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not create config dir: " + theirs.string() + " belongs to another user");
  EXPECT_EQ(read(theirs / "state.json"), "{\"dot_enabled\":true}");
  EXPECT_TRUE(fs::is_symlink(file()));
}

}  // namespace
}  // namespace nimra::state
