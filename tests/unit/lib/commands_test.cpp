// The dispatcher through handle_invoke, with fake windows, events, screen, notifier and launch
// at login, and the real state file in a temporary configuration folder.
#include "lib/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../capture/png_reader.h"
#include "capture/overlay_hint.h"
#include "capture/overlay_window.h"
#include "capture/window_source.h"
#include "command_fakes.h"
#include "fake_app.h"
#include "hotkeys/hotkey_table.h"
#include "lib/core_bodies.h"
#include "state/state_file.h"

namespace nimra::lib {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::RecordingResponder;

// What one request left in its responder, copied as soon as handle_invoke returns. An answer that
// comes later, from the pool or a held notifier, is not in it; the tests of those commands build
// their request by hand and keep the responder.
struct Answer {
  bool handled = false;
  int count = 0;     // how many times the request was answered
  std::string kind;  // "ok" or "err"
  std::string text;
};

// Gives each test its own configuration folder, app and fakes. The app and the fixture share the
// fakes, so a test can change a fake's fields between two commands and the next command meets the
// change. Commands mostly run through invoke, and the tests then look at the answer, the app's
// journal, its events and the fakes' own records.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/nimra-commands-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root = templ;
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not outlive a change of that variable. An unset variable is kept as nullopt, apart from
    // one set to nothing.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    saved_xdg = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    app = FakeApp::with_standard_windows();
    screen = std::make_shared<testing::FakeScreen>();
    screen->list = {{"HDMI-1", 0, 0, 1920, 1080, true}};
    notifier = std::make_shared<testing::FakeNotifier>();
    autostart = std::make_shared<testing::FakeAutostart>();
    app->manage<capture::ScreenSource>(screen);
    app->manage<fw::Notifier>(notifier);
    app->manage<fw::Autostart>(autostart);
    // The overlay's kept hint lives in this test's folder, not in the user's cache.
    app->manage(std::make_shared<capture::OverlayHints>(root / "overlay-hint"));
    *hotkeys::lock_voice_state() = {};
  }
  void TearDown() override {
    if (saved_xdg) {
      setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    // The owner's rights are given back first, because a folder without them cannot be emptied.
    // Both calls take an error_code, so a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }

  // Sends one request as the page of `window` would and waits for nothing: the answer is read
  // right after handle_invoke returns. The window label matters to the overlay commands, which
  // treat the overlay's page differently from the others. `bytes` marks the payload as raw bytes
  // instead of JSON text.
  Answer invoke(const std::string& command, const std::string& args = "{}", bool bytes = false,
                const std::string& window = "chat") {
    auto responder = std::make_shared<RecordingResponder>();
    fw::InvokeRequest request;
    request.command = command;
    request.window_label = window;
    request.args_json = args;
    request.bytes_payload = bytes;
    request.responder = responder;
    Answer a;
    a.handled = handle_invoke(*app, request);
    a.count = responder->answers();
    a.kind = responder->kind();
    a.text = responder->text();
    return a;
  }
  static Answer ok(const std::string& json) { return {true, 1, "ok", json}; }
  static Answer err(const std::string& text) { return {true, 1, "err", text}; }

  fs::path state_path() const { return root / "config" / "com.nimra.desktop" / "nimra-state.json"; }
  void write_state(const std::string& text) {
    fs::create_directories(state_path().parent_path());
    std::ofstream(state_path()) << text;
  }
  // A missing file reads as an empty string, because nothing is copied from a stream that did not
  // open.
  std::string read_state() const {
    std::ifstream in(state_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Makes every save of the state file fail: its folder's place is taken by a file.
  void break_state_folder() {
    // A regular file where a folder is needed makes creating the folder fail even for root, whom
    // missing write permission would not stop.
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "com.nimra.desktop") << "in the way";
  }
  // An entry that is not in the journal gives the number of entries, which is greater than every
  // real index, so in a less-than comparison it counts as coming last. With a repeated entry the
  // first one counts.
  size_t index_of(const std::string& entry) const {
    auto entries = app->journal->entries();
    return static_cast<size_t>(std::find(entries.begin(), entries.end(), entry) - entries.begin());
  }

  fs::path root;
  std::optional<std::string> saved_xdg;
  std::unique_ptr<FakeApp> app;
  std::shared_ptr<testing::FakeScreen> screen;
  std::shared_ptr<testing::FakeNotifier> notifier;
  std::shared_ptr<testing::FakeAutostart> autostart;
};

void expect_answer(const Answer& got, const Answer& want, const std::string& context) {
  EXPECT_EQ(got.handled, want.handled) << context;
  EXPECT_EQ(got.count, want.count) << context;
  EXPECT_EQ(got.kind, want.kind) << context;
  EXPECT_EQ(got.text, want.text) << context;
}

// Compares order as well as content, so a command added, removed or moved in the table needs the
// same change here.
TEST(CommandTable, TheTwentyFourNamesInOrder) {
  const std::vector<std::string_view> expected{"open_chat",
                                               "open_panel",
                                               "hide_panel",
                                               "toggle_panel",
                                               "open_dashboard",
                                               "open_overlay",
                                               "close_overlay",
                                               "finish_selection",
                                               "cancel_selection",
                                               "overlay_backdrop",
                                               "overlay_hint",
                                               "capture_region",
                                               "capture_active_window",
                                               "list_monitors",
                                               "notify_user",
                                               "set_autostart",
                                               "autostart_enabled",
                                               "dot_enabled",
                                               "set_dot_enabled",
                                               "load_dot_position",
                                               "save_dot_position",
                                               "nimra_focused",
                                               "quit_nimra",
                                               "voice_state",
                                               "voice_done",
                                               "app_status"};
  auto names = command_names();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
}

// Names that differ from a command by case, a blank, a missing or extra letter or a prefix. The
// match has to be exact, and for these the responder must stay unanswered, because the framework
// is then the one to answer.
TEST_F(Commands, NamesOutsideTheTableAreLeftToTheFramework) {
  // The length 11 keeps the zero byte after the ten characters of voice_done, so a comparison that
  // stopped at the zero would wrongly accept that name.
  for (const std::string& name : std::vector<std::string>{
           "open_chat ", " open_chat", "Open_chat", "OPEN_CHAT", "open", "", "open-chat", "open_chats", "open_cha",
           "app_status\n", "plugin:open_chat", "quit_nimra\t", std::string("voice_done\0", 11),
           "capture_active_windows", "appstatus", "nimra_focused?", "list monitors"}) {
    Answer a = invoke(name);
    EXPECT_FALSE(a.handled) << '"' << name << '"';
    EXPECT_EQ(a.count, 0) << '"' << name << '"';
  }
  EXPECT_TRUE(app->journal->entries().empty());
  EXPECT_FALSE(app->exit_code.has_value());
}

// The commands run in table order on one app, so each one meets what the earlier ones left:
// close_overlay, for example, finds the overlay that open_overlay made. The single argument text
// holds a valid value for each required key, so a failure here points at the command and not at
// its arguments.
TEST_F(Commands, EveryNameIsAnsweredExactlyOnce) {
  // Arguments that every reading command accepts; the others ignore them.
  const std::string args =
      R"({"route":null,"enabled":false,"region":[0,0,10,10],"title":"t","body":"b","position":[1,2],)"
      R"("payload":{"image":"i","region":[0,0,10,10]}})";
  for (auto name : command_names()) {
    if (name == "capture_active_window") continue;  // answered from the pool: its own test
    Answer a = invoke(std::string(name), args);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_EQ(a.count, 1) << name;
    EXPECT_EQ(a.kind, "ok") << name << ": " << a.text;
  }
}

// Each row fixes the whole error text: the argument, the command and the reason. Keys are matched
// with their case, and the first bad argument in the command's order is the one reported:
// notify_user with no arguments complains about title, not body. A region array of three elements
// is too short; the message names five, but four are accepted elsewhere because the fifth has a
// default.
TEST_F(Commands, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* args;  // nullptr: a bytes payload
    const char* answer;
  } cases[] = {
      {"capture_region", "{}",
       "invalid args `region` for command `capture_region`: command capture_region missing required key region"},
      {"capture_region", R"({"region":{"x":1,"y":2,"height":4}})",
       "invalid args `region` for command `capture_region`: missing field `width`"},
      {"capture_region", R"({"region":{"x":1,"y":2,"width":3,"height":4,"y":5}})",
       "invalid args `region` for command `capture_region`: duplicate field `y`"},
      {"capture_region", R"({"region":[1,2,3]})",
       "invalid args `region` for command `capture_region`: invalid length 3, expected struct Region with 5 elements"},
      {"capture_region", R"({"region":{"x":1e2,"y":2,"width":3,"height":4}})",
       "invalid args `region` for command `capture_region`: invalid type: floating point `1e2`, expected i32"},
      {"capture_region", R"({"region":{"x":1,"y":2,"width":-3,"height":4}})",
       "invalid args `region` for command `capture_region`: invalid value: integer `-3`, expected u32"},
      {"capture_region", R"({"Region":{"x":1,"y":2,"width":3,"height":4}})",
       "invalid args `region` for command `capture_region`: command capture_region missing required key region"},
      {"capture_region", nullptr,
       "invalid args `region` for command `capture_region`: command capture_region expected a value for key region "
       "but the IPC call used a bytes payload"},
      {"finish_selection", R"({"payload":{"region":[0,0,1,1]}})",
       "invalid args `payload` for command `finish_selection`: missing field `image`"},
      {"finish_selection", R"({"payload":null})",
       "invalid args `payload` for command `finish_selection`: invalid type: null, expected struct SelectionPayload"},
      {"finish_selection", R"({"payload":{"image":"i","region":[0,0,1,1],"application":null}})",
       "invalid args `payload` for command `finish_selection`: invalid type: null, expected a string"},
      {"open_dashboard", R"({"route":5})",
       "invalid args `route` for command `open_dashboard`: invalid type: integer `5`, expected a string"},
      {"open_dashboard", R"({"route":["tasks"]})",
       "invalid args `route` for command `open_dashboard`: invalid type: sequence, expected a string"},
      {"open_dashboard", nullptr,
       "invalid args `route` for command `open_dashboard`: command open_dashboard expected a value for key route but "
       "the IPC call used a bytes payload"},
      {"set_dot_enabled", "{}",
       "invalid args `enabled` for command `set_dot_enabled`: command set_dot_enabled missing required key enabled"},
      {"set_dot_enabled", R"({"Enabled":true})",
       "invalid args `enabled` for command `set_dot_enabled`: command set_dot_enabled missing required key enabled"},
      {"set_dot_enabled", "[true]",
       "invalid args `enabled` for command `set_dot_enabled`: command set_dot_enabled missing required key enabled"},
      {"set_dot_enabled", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_dot_enabled`: invalid type: string \"true\", expected a boolean"},
      {"set_dot_enabled", R"({"enabled":null})",
       "invalid args `enabled` for command `set_dot_enabled`: invalid type: null, expected a boolean"},
      {"set_dot_enabled", R"({"enabled":1})",
       "invalid args `enabled` for command `set_dot_enabled`: invalid type: integer `1`, expected a boolean"},
      {"set_autostart", "{}",
       "invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled"},
      {"set_autostart", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a boolean"},
      {"set_autostart", nullptr,
       "invalid args `enabled` for command `set_autostart`: command set_autostart expected a value for key enabled "
       "but the IPC call used a bytes payload"},
      {"save_dot_position", R"({"position":null})",
       "invalid args `position` for command `save_dot_position`: invalid type: null, expected struct DotPosition"},
      {"save_dot_position", R"({"position":{"x":1}})",
       "invalid args `position` for command `save_dot_position`: missing field `y`"},
      {"save_dot_position", R"({"position":[1,2,3,4,5]})",
       "invalid args `position` for command `save_dot_position`: invalid length 5, expected fewer elements in array"},
      {"save_dot_position", R"({"position":[1]})",
       "invalid args `position` for command `save_dot_position`: invalid length 1, expected struct DotPosition with 4 "
       "elements"},
      {"save_dot_position", R"({"position":{"x":1.5,"y":2}})",
       "invalid args `position` for command `save_dot_position`: invalid type: floating point `1.5`, expected i32"},
      {"save_dot_position", R"({"position":{"x":1,"y":2,"monitor":-1}})",
       "invalid args `position` for command `save_dot_position`: invalid value: integer `-1`, expected u64"},
      {"save_dot_position", R"({"position":{"x":1,"y":2,"x":3}})",
       "invalid args `position` for command `save_dot_position`: duplicate field `x`"},
      {"notify_user", "{}",
       "invalid args `title` for command `notify_user`: command notify_user missing required key title"},
      {"notify_user", R"({"body":"b"})",
       "invalid args `title` for command `notify_user`: command notify_user missing required key title"},
      {"notify_user", R"({"title":"t"})",
       "invalid args `body` for command `notify_user`: command notify_user missing required key body"},
      {"notify_user", R"({"title":null,"body":"b"})",
       "invalid args `title` for command `notify_user`: invalid type: null, expected a string"},
      {"notify_user", R"({"title":"t","body":{}})",
       "invalid args `body` for command `notify_user`: invalid type: map, expected a string"},
      {"notify_user", nullptr,
       "invalid args `title` for command `notify_user`: command notify_user expected a value for key title but the "
       "IPC call used a bytes payload"},
  };
  // The state file starts with both values set, so a command that saved in spite of its error
  // would change the text compared at the end.
  write_state(R"({"dot_position":{"x":4,"y":8},"dot_enabled":true})");
  const std::string before = read_state();
  app->add_window("overlay");
  for (const auto& c : cases) {
    const std::string context = std::string(c.command) + " " + (c.args ? c.args : "(bytes)");
    expect_answer(invoke(c.command, c.args ? c.args : "\x01\x02", c.args == nullptr), err(c.answer), context);
  }
  // Nothing of any body ran: no window touched, no event, no notification, no change saved.
  EXPECT_TRUE(app->journal->entries().empty());
  EXPECT_TRUE(app->events.empty());
  EXPECT_TRUE(notifier->shown.empty());
  EXPECT_TRUE(autostart->calls.empty());
  // FakeScreen logs a copy before it can fail, so an empty list means that capture_region did not
  // even try.
  EXPECT_TRUE(screen->copies.empty());
  EXPECT_EQ(read_state(), before);
  EXPECT_NE(app->window("overlay"), nullptr);
}

TEST_F(Commands, UnreadableArgumentTextIsAnArgumentErrorToo) {
  Answer a = invoke("set_dot_enabled", "{\"enabled\":");
  EXPECT_EQ(a.kind, "err");
  EXPECT_TRUE(a.text.starts_with("invalid args `enabled` for command `set_dot_enabled`: ")) << a.text;
  EXPECT_TRUE(app->events.empty());
}

// The first value alone would be a type error, so the answer false shows that only the last one
// was read. This holds for the top-level keys; inside a region or a position a repeated key is a
// duplicate field error.
TEST_F(Commands, TheLastOfRepeatedArgumentKeysCounts) {
  expect_answer(invoke("set_dot_enabled", R"({"enabled":"no","enabled":false})"), ok("false"), "repeated key");
}

// These commands must not parse their arguments: the first text is broken JSON and the second is
// bytes that are not valid UTF-8, and both still get the usual answer.
TEST_F(Commands, CommandsWithoutArgumentsIgnoreWhatIsSent) {
  expect_answer(invoke("dot_enabled", R"({"enabled":5,"x":[})"), ok("false"), "garbage text");
  expect_answer(invoke("voice_state", "\xff\xfe", true), ok("false"), "bytes payload");
  expect_answer(invoke("close_overlay", "[1,2,3]"), ok("null"), "an array");
}

// Follows one overlay from opening to closing. The picture taken at the opening serves the page's
// backdrop and each selection until the overlay closes; after that the screen is read again.
TEST_F(Commands, WithoutACompositorTheOverlayShowsAStillPictureAndSelectionsAreCutFromIt) {
  app->compositor = false;
  expect_answer(invoke("open_overlay"), ok("null"), "open_overlay");
  // The picture of the whole desktop box, taken before the window was made.
  EXPECT_EQ(screen->copies, (std::vector<std::string>{"0,0 1920x1080"}));
  ASSERT_EQ(app->created.size(), 1u);
  EXPECT_EQ(app->created[0].physical_size, (fw::PhysicalSize{1920, 1080}));

  // Only the overlay's page is given it.
  expect_answer(invoke("overlay_backdrop"), ok(R"({"still":false})"), "from chat");
  Answer backdrop = invoke("overlay_backdrop", "{}", false, "overlay");
  ASSERT_EQ(backdrop.kind, "ok") << backdrop.text;
  auto answer = nlohmann::json::parse(backdrop.text);
  EXPECT_EQ(answer["still"], true);
  bool decoded = false;
  auto png = testing::read_png(testing::base64_decode(answer["image"].get<std::string>(), &decoded));
  EXPECT_TRUE(decoded);
  EXPECT_EQ(png.width, 1920u);
  EXPECT_EQ(png.height, 1080u);

  // The screen is no longer read: the region comes from the picture, whatever the screen does.
  screen->copy_error = "the overlay is in the way";
  Answer region = invoke("capture_region", R"({"region":{"x":10,"y":20,"width":30,"height":40}})");
  ASSERT_EQ(region.kind, "ok") << region.text;
  auto image = testing::read_png(testing::base64_decode(nlohmann::json::parse(region.text)["image"].get<std::string>()));
  EXPECT_EQ(image.width, 30u);
  EXPECT_EQ(image.height, 40u);
  // Still one: FakeScreen counts failed copies too, so no second copy was tried.
  EXPECT_EQ(screen->copies.size(), 1u);

  // Closed, the picture goes with it: the next capture reads the screen again.
  expect_answer(invoke("close_overlay"), ok("null"), "close_overlay");
  expect_answer(invoke("overlay_backdrop", "{}", false, "overlay"), ok(R"({"still":false})"), "after closing");
  // The error is wanted here: it can come only from the screen, which shows that the picture was
  // dropped with the overlay.
  EXPECT_EQ(invoke("capture_region", R"({"region":[10,20,30,40]})").text, "screen capture failed: the overlay is in the way");
}

// Runs the same steps with and without a compositor and expects the same journal both times:
// create hidden, set the backdrop, show. Showing any earlier would put a window without its
// picture on the screen.
TEST_F(Commands, WithACompositorOrWithoutTheOverlayMapsOnlyOnceTheDimmedScreenIsItsBackground) {
  for (const bool compositor : {true, false}) {
    app->compositor = compositor;
    app->journal->clear();
    screen->copies.clear();
    expect_answer(invoke("open_overlay"), ok("null"), "open_overlay");
    EXPECT_EQ(screen->copies, (std::vector<std::string>{"0,0 1920x1080"})) << compositor;
    ASSERT_FALSE(app->created.empty());
    // Made hidden, given the screen under the page's tint, and only then shown.
    EXPECT_FALSE(app->created.back().visible) << compositor;
    EXPECT_EQ(app->journal->entries(),
              (std::vector<std::string>{"create overlay", "overlay.backdrop 0,0 1920x1080 #080c1259", "overlay.show"}))
        << compositor;
    EXPECT_EQ(nlohmann::json::parse(invoke("overlay_backdrop", "{}", false, "overlay").text)["still"], true);
    // Closed so that the next pass creates a window again; an overlay still open would merely be
    // shown and focused.
    expect_answer(invoke("close_overlay"), ok("null"), "close_overlay");
  }
}

// A picture of the page's pill as the page draws it alone: clear corners, drawn inside.
fw::BackdropPatch pill_picture(fw::PhysicalPosition at, fw::PhysicalSize size, bool lone = true) {
  fw::BackdropPatch patch{at.x, at.y, size.width, size.height, {}};
  // Four bytes for each pixel, all zero, which makes the whole patch clear. The first factor is
  // widened to size_t so that the product is not computed in 32 bits.
  patch.argb.assign(size_t{size.width} * size.height * 4, 0);
  // Starts at 1 and stops one short of the end, leaving a clear border one pixel wide. Writing y +
  // 1 < height instead of y < height - 1 keeps a height of 0 from wrapping round to a huge limit.
  for (uint32_t y = 1; y + 1 < size.height; ++y) {
    // Only the fourth byte of a pixel is set. With a width of 260, pixel (1, 1) has index 261 and
    // its byte is at 261 * 4 + 3 = 1047.
    for (uint32_t x = 1; x + 1 < size.width; ++x) patch.argb[(size_t{y} * size.width + x) * 4 + 3] = 0xe0;
  }
  if (!lone) patch.argb[3] = 0x80;  // a drag's shade in its corner
  return patch;
}

TEST_F(Commands, TheOverlaysNextMapsShowTheHintItsPagePicturedOnceFromTheFirstFrame) {
  auto backdrop = [&] { return nlohmann::json::parse(invoke("overlay_backdrop", "{}", false, "overlay").text); };
  // Clears the journal first, so that each opening can be compared from its first entry. The
  // window is returned as the fake, whose snapshot function the test sets; the cast gives null
  // when no overlay was made.
  auto open_overlay = [&] {
    app->journal->clear();
    expect_answer(invoke("open_overlay"), ok("null"), "open_overlay");
    return std::dynamic_pointer_cast<testing::FakeWindow>(app->window("overlay"));
  };
  auto overlay = open_overlay();
  ASSERT_NE(overlay, nullptr);
  // Nothing kept yet: the hint comes with the page, which is told to picture its own.
  EXPECT_EQ(app->journal->entries(),
            (std::vector<std::string>{"create overlay", "overlay.backdrop 0,0 1920x1080 #080c1259", "overlay.show"}));
  // The two answers are separate: hint says whether one is laid on this overlay now, hint_key
  // names the one that is kept. Before the first picture they are false and null.
  auto first = backdrop();
  EXPECT_EQ(first["hint"], false);
  EXPECT_EQ(first["hint_key"], nullptr);

  // Only the overlay's page has its hint pictured; a picture that holds more than the pill is
  // not kept.
  overlay->snapshot = [](fw::PhysicalPosition at, fw::PhysicalSize size) { return pill_picture(at, size, false); };
  // The area is centred on the 1920 wide desktop: (1920 - 260) / 2 = 830. The key travels with the
  // picture and comes back in hint_key, so the page can tell which hint the kept picture shows.
  const std::string picture = R"({"area":{"x":830,"y":17,"width":260,"height":38},"key":"look one"})";
  expect_answer(invoke("overlay_hint", picture, false, "chat"), ok("null"), "from the chat");
  expect_answer(invoke("overlay_hint", picture, false, "overlay"),
                err("the overlay's page drew more than its hint there"), "not alone");
  EXPECT_EQ(backdrop()["hint_key"], nullptr);
  overlay->snapshot = [](fw::PhysicalPosition at, fw::PhysicalSize size) { return pill_picture(at, size); };
  app->journal->clear();
  expect_answer(invoke("overlay_hint", picture, false, "overlay"), ok("null"), "pictured");
  // Snapshot comes before lift: the picture is taken at the asked area, and then a laid hint is
  // taken off, a step that runs even though nothing was laid this time.
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"overlay.snapshot 830,17 260x38", "overlay.lift"}));
  EXPECT_EQ(backdrop()["hint_key"], "look one");
  expect_answer(invoke("close_overlay"), ok("null"), "close_overlay");

  // The next overlay maps with it laid on its backdrop, where the page drew it.
  overlay = open_overlay();
  // The lay entry stands between the backdrop and the show, so the hint is there in the first
  // frame. Its place and size are those of the picture request.
  EXPECT_EQ(app->journal->entries(),
            (std::vector<std::string>{"create overlay", "overlay.backdrop 0,0 1920x1080 #080c1259",
                                      "overlay.lay 830,17 260x38", "overlay.show"}));
  auto next = backdrop();
  EXPECT_EQ(next["still"], true);
  EXPECT_EQ(next["hint"], true);
  EXPECT_EQ(next["hint_key"], "look one");
  // The page draws its own from now on (another hint text): the laid one is taken off.
  app->journal->clear();
  // Without an area in the arguments, overlay_hint takes no picture and only lifts the laid one.
  // The kept picture survives this, as the next opening shows.
  expect_answer(invoke("overlay_hint", "{}", false, "overlay"), ok("null"), "taken off");
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"overlay.lift"}));
  EXPECT_EQ(backdrop()["hint"], false);
  expect_answer(invoke("close_overlay"), ok("null"), "close_overlay");

  // Kept for the next start too; not laid on an overlay of another size.
  app->manage(std::make_shared<capture::OverlayHints>(root / "overlay-hint"));
  open_overlay();
  // Entry 2 follows the create and the backdrop. The new OverlayHints object shares nothing with
  // the earlier one but the path, so the hint must have come from there.
  EXPECT_EQ(app->journal->entries()[2], "overlay.lay 830,17 260x38");
  expect_answer(invoke("close_overlay"), ok("null"), "close_overlay");
  // At 2560 wide a centred pill of the same width would sit at (2560 - 260) / 2 = 1150, not 830,
  // so laying the kept picture would show it in the wrong place.
  screen->list = {{"HDMI-1", 0, 0, 2560, 1440, true}};
  open_overlay();
  EXPECT_EQ(app->journal->entries(),
            (std::vector<std::string>{"create overlay", "overlay.backdrop 0,0 2560x1440 #080c1259", "overlay.show"}));
  EXPECT_EQ(backdrop()["hint"], false);
}

TEST_F(Commands, AnOverlayWhoseBackdropCannotBeSetIsNotLeftBehind) {
  // The failure is registered by label before the window exists, because the backdrop is set while
  // open_overlay is still running. The window made by then has to be closed again, or an unseen
  // overlay would stay behind and be found by the next open_overlay.
  app->failing_when_created["overlay"] = {"backdrop"};
  expect_answer(invoke("open_overlay"), err("could not open the selection overlay: backdrop failed"), "open_overlay");
  EXPECT_EQ(app->window("overlay"), nullptr);
  expect_answer(invoke("overlay_backdrop", "{}", false, "overlay"), ok(R"({"still":false})"), "no picture held");
}

TEST_F(Commands, AStillPictureThatCannotBeTakenOpensNoOverlay) {
  app->compositor = false;
  screen->copy_error = "no pixels";
  expect_answer(invoke("open_overlay"), err("could not open the selection overlay: screen capture failed: no pixels"),
                "open_overlay");
  EXPECT_TRUE(app->created.empty());
  EXPECT_EQ(app->window("overlay"), nullptr);
}

// prepare_selection_overlay makes a hidden overlay and sets a timer; an open_overlay in time shows
// it, otherwise the timer closes it. The test walks through both ends and then checks that an old
// timer spares a newer overlay.
TEST_F(Commands, AnOverlayMadeAheadIsShownByTheFirstOpenOverlayOrClosedUnseen) {
  // Preparing ahead needs a screen that reads pixmaps; with the fake's default of false nothing
  // would be made.
  screen->pixmaps = true;
  using Entries = std::vector<std::string>;
  // The last entry is the timer being set. Its callback does not run until the test calls
  // run_timers, so the test need not wait the three seconds.
  const Entries made = {"create overlay", "overlay.backdrop 0,0 1920x1080 #080c1259", "after 3000 ms"};
  // Made hidden over the dimmed screen, its page waiting; nothing is copied through the shell.
  capture::prepare_selection_overlay(*app);
  ASSERT_EQ(app->created.size(), 1u);
  EXPECT_FALSE(app->created[0].visible);
  EXPECT_TRUE(app->created[0].page_waits_for_show);
  EXPECT_EQ(app->journal->entries(), made);
  EXPECT_TRUE(screen->copies.empty());
  capture::prepare_selection_overlay(*app);  // another press meanwhile
  EXPECT_EQ(app->created.size(), 1u);

  // Every window's open_overlay finds that one and shows it.
  app->journal->clear();
  expect_answer(invoke("open_overlay"), ok("null"), "from chat");
  expect_answer(invoke("open_overlay", "{}", false, "panel"), ok("null"), "from the panel");
  EXPECT_EQ(app->created.size(), 1u);
  EXPECT_EQ(app->journal->entries(),
            (Entries{"overlay.show", "overlay.set_focus", "overlay.show", "overlay.set_focus"}));
  app->run_timers();  // shown, it stays
  ASSERT_NE(app->window("overlay"), nullptr);
  // The panel asked last, so its close is obeyed. A close from chat would be ignored at this
  // point, because the panel has asked since.
  expect_answer(invoke("close_overlay", "{}", false, "panel"), ok("null"), "close_overlay");

  // Asked for by nobody: closed unseen, and the next open_overlay takes the screen anew.
  app->journal->clear();
  capture::prepare_selection_overlay(*app);
  app->run_timers();
  EXPECT_EQ(app->window("overlay"), nullptr);
  EXPECT_EQ(app->journal->entries().back(), "overlay.close");
  expect_answer(invoke("open_overlay"), ok("null"), "after the wait");
  // Three windows by now: the one shown and closed, the one closed by its timer, and this one,
  // made by open_overlay itself. Its page therefore does not wait to be shown.
  ASSERT_EQ(app->created.size(), 3u);
  EXPECT_FALSE(app->created[2].page_waits_for_show);
  EXPECT_EQ(app->journal->entries().back(), "overlay.show");

  // A prepared overlay closed early leaves the overlay opened after it to its own close.
  expect_answer(invoke("close_overlay"), ok("null"), "close_overlay");
  // The timer set here belongs to a window that is closed at once. It may still be pending when
  // open_overlay makes the next one, and closing by label alone would then take the wrong window.
  capture::prepare_selection_overlay(*app);
  expect_answer(invoke("close_overlay"), ok("null"), "an earlier request's close");
  expect_answer(invoke("open_overlay"), ok("null"), "open_overlay");
  app->run_timers();
  ASSERT_NE(app->window("overlay"), nullptr);
  EXPECT_TRUE(*app->window("overlay")->is_visible());
}

TEST_F(Commands, NoOverlayIsMadeAheadWhereThePictureComesAnotherWayOrOneIsOpen) {
  // Each row spoils one condition: the first has no pixmaps, the second sets a Wayland display,
  // the third has an overlay open already. In all of them nothing may be created or journaled, not
  // even a timer.
  struct Case {
    const char* what;
    bool pixmaps, wayland, open;
  };
  for (const Case& c : {Case{"a screen read through the shell", false, false, false},
                        Case{"a Wayland session", true, true, false}, Case{"an overlay open", true, false, true}}) {
    screen->pixmaps = c.pixmaps;
    if (c.wayland) setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    // The added window stays for the rest of the test, so the row with the open overlay has to be
    // the last.
    if (c.open) app->add_window("overlay")->visible = true;
    app->journal->clear();
    capture::prepare_selection_overlay(*app);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(app->created.empty()) << c.what;
    EXPECT_TRUE(app->journal->entries().empty()) << c.what;
  }
}

// How many times every window was told that the selection is over.
size_t ends_told(const FakeApp& app) {
  return static_cast<size_t>(std::count_if(app.events.begin(), app.events.end(),
                                           [](const auto& e) { return e.first == "nimra://selection-ended"; }));
}

TEST_F(Commands, EveryWindowHearsOnceThatTheSelectionIsOverHoweverTheOverlayGoes) {
  struct Case {
    const char* what;
    // Run by the loop after the overlay is open. The lambdas capture by reference and look the
    // overlay up at that moment, since each pass has a new window.
    std::function<void()> end;
  };
  const std::string payload = R"({"payload":{"region":{"x":1,"y":2,"width":30,"height":40},"image":"iVBORw0K"}})";
  const std::vector<Case> cases = {
      {"Escape in the overlay", [&] { expect_answer(invoke("cancel_selection", "{}", false, "overlay"), ok("null"), "cancel"); }},
      {"a selection", [&] { expect_answer(invoke("finish_selection", payload, false, "overlay"), ok("null"), "finish"); }},
      {"a close", [&] { expect_answer(invoke("close_overlay"), ok("null"), "close"); }},
      {"Escape before its page listens", [&] { app->windows["overlay"]->on_escape(); }},
      {"the window system", [&] {
         auto overlay = app->windows["overlay"];
         // The loss as the window system reports it: the window is already gone when the event
         // arrives, and no command of the app has closed it.
         overlay->destroyed = true;
         overlay->deliver(fw::WindowEvent{fw::WindowEvent::Kind::Destroyed, {}, {}, {}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->events.clear();
    expect_answer(invoke("open_overlay"), ok("null"), "open_overlay");
    ASSERT_NE(app->window("overlay"), nullptr);
    EXPECT_TRUE(app->windows["overlay"]->holding_input);
    EXPECT_EQ(ends_told(*app), 0u);
    c.end();
    EXPECT_EQ(app->window("overlay"), nullptr);
    EXPECT_EQ(ends_told(*app), 1u);
    // After the selection itself, never before it.
    if (std::string(c.what) == "a selection") {
      EXPECT_EQ(app->events.front().first, "nimra://selection");
    }
    // Both closers run again on an overlay that is gone. They are answered as usual and must not
    // announce a second end.
    expect_answer(invoke("close_overlay"), ok("null"), "a late close");
    expect_answer(invoke("cancel_selection"), ok("null"), "a late cancel");
    EXPECT_EQ(ends_told(*app), 1u);
  }
}

// The page's request for its backdrop doubles as the sign that it is running. The same request
// from another window must not release the input, or keys pressed early could reach a page that
// cannot handle them yet.
TEST_F(Commands, TheOverlaysPageTakesWhatWasKeptForItWhenItAsksForItsBackdrop) {
  expect_answer(invoke("open_overlay"), ok("null"), "open_overlay");
  auto overlay = app->windows["overlay"];
  ASSERT_TRUE(overlay->holding_input);
  (void)invoke("overlay_backdrop", "{}", false, "chat");
  EXPECT_TRUE(overlay->holding_input) << "another window's page";
  (void)invoke("overlay_backdrop", "{}", false, "overlay");
  EXPECT_FALSE(overlay->holding_input);
}

// close_overlay does nothing, yet still answers null, when a different window asked after the
// closing window's latest ask. For chat, panel, chat the latest ask is chat's own, so chat may
// close; for chat, panel it is the panel's, so chat may not. In the last row a window that never
// asked closes the overlay too.
TEST_F(Commands, ARequestThatGivesUpClosesTheOverlayOnlyWhenNoOtherWindowAskedForItSince) {
  struct Case {
    const char* what;
    std::vector<std::string> asks;  // windows that open_overlay, in order ("tray": the tray's item)
    std::string closing;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"the only asker", {"chat"}, "chat", true},
      {"the last asker", {"chat", "panel", "dashboard"}, "dashboard", true},
      {"asked before another", {"chat", "panel"}, "chat", false},
      {"asked again after the others", {"chat", "panel", "chat"}, "chat", true},
      {"asked before the tray", {"chat", "tray"}, "chat", false},
      {"a window that never asked", {"chat"}, "dashboard", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& asker : c.asks) {
      if (asker == "tray") {
        ASSERT_TRUE(capture::open_selection_overlay(*app));
        capture::note_overlay_asked(*app, "");
      } else {
        expect_answer(invoke("open_overlay", "{}", false, asker), ok("null"), asker);
      }
    }
    expect_answer(invoke("close_overlay", "{}", false, c.closing), ok("null"), "close_overlay");
    EXPECT_EQ(app->window("overlay") == nullptr, c.closes);
    // Closes whatever the row left open, without asking who wanted it, so that the next row begins
    // with no overlay.
    close_overlay_window(*app);
  }
}

// One press can be answered by several pages, each with open_overlay and hotkey true. When the
// overlay of that press has already ended, a late page gets "ended" instead of a second overlay.
// The next press clears this, and an ask without the flag is not bound by it.
TEST_F(Commands, APageAnsweringACapturePressAfterItsOverlayWentFindsTheSelectionOver) {
  capture::open_selection_overlay_at_press(*app, [](Result<void>) {});
  ASSERT_NE(app->window("overlay"), nullptr);
  expect_answer(invoke("open_overlay", R"({"hotkey":true})"), ok("null"), "the chat page, in time");
  expect_answer(invoke("cancel_selection", "{}", false, "overlay"), ok("null"), "Escape");
  const size_t made = app->created.size();
  // The panel's page gets to the press only now: nothing opens again.
  expect_answer(invoke("open_overlay", R"({"hotkey":true})", false, "panel"), ok(R"("ended")"), "the panel, late");
  EXPECT_EQ(app->window("overlay"), nullptr);
  EXPECT_EQ(app->created.size(), made);
  // A window's own ask opens it, and so does a page answering the next press.
  expect_answer(invoke("open_overlay", "{}", false, "panel"), ok("null"), "the panel's button");
  EXPECT_NE(app->window("overlay"), nullptr);
  close_overlay_window(*app);
  capture::open_selection_overlay_at_press(*app, [](Result<void>) {});
  expect_answer(invoke("finish_selection", R"({"payload":{"region":{"x":1,"y":2,"width":30,"height":40},"image":"i"}})",
                       false, "overlay"),
                ok("null"), "a selection");
  expect_answer(invoke("open_overlay", R"({"hotkey":true})", false, "dashboard"), ok(R"("ended")"), "late after it");
  capture::open_selection_overlay_at_press(*app, [](Result<void>) {});
  expect_answer(invoke("open_overlay", R"({"hotkey":true})", false, "dashboard"), ok("null"), "the next press");
  EXPECT_NE(app->window("overlay"), nullptr);
  // A flag of the wrong type is an argument error even with the overlay open, whereas leaving the
  // flag out, as above, is allowed.
  expect_answer(invoke("open_overlay", R"({"hotkey":"yes"})"),
                err("invalid args `hotkey` for command `open_overlay`: invalid type: string \"yes\", expected a boolean"),
                "a bad flag");
}

TEST_F(Commands, OpenChatAndHidePanel) {
  app->windows["chat"]->minimized = true;
  expect_answer(invoke("open_chat"), ok("null"), "open_chat");
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"chat.show", "chat.unminimize", "chat.set_focus"}));
  app->journal->clear();
  app->windows["panel"]->visible = true;
  expect_answer(invoke("hide_panel"), ok("null"), "hide_panel");
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"panel.hide"}));
  // Failures of the window operations are dropped.
  app->windows["chat"]->failing = {"show", "unminimize", "set_focus"};
  expect_answer(invoke("open_chat"), ok("null"), "open_chat failing");
  app->windows.erase("panel");
  expect_answer(invoke("hide_panel"), ok("null"), "hide_panel without a panel");
}

TEST_F(Commands, TogglePanelTwiceOpensThenHides) {
  auto panel = app->windows["panel"];
  ASSERT_FALSE(panel->visible);
  expect_answer(invoke("toggle_panel"), ok("null"), "first toggle");
  auto first = app->journal->entries();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first.front().starts_with("panel.set_position ")) << first.front();  // placed first
  EXPECT_EQ(std::vector<std::string>(first.end() - 3, first.end()),
            (std::vector<std::string>{"panel.show", "panel.unminimize", "panel.set_focus"}));
  EXPECT_TRUE(panel->visible);

  app->journal->clear();
  expect_answer(invoke("toggle_panel"), ok("null"), "second toggle");
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"panel.hide"}));
  EXPECT_FALSE(panel->visible);
}

// An unreadable visibility counts as hidden: the panel is in fact visible, and the toggle shows it
// again instead of hiding it.
TEST_F(Commands, TogglePanelOpensWhenVisibilityCannotBeRead) {
  auto panel = app->windows["panel"];
  panel->visible = true;
  panel->failing = {"is_visible"};
  expect_answer(invoke("toggle_panel"), ok("null"), "toggle");
  auto entries = app->journal->entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "panel.show"), entries.end());
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "panel.hide"), entries.end());
  // A failing hide of a visible panel is dropped and opens nothing.
  panel->failing = {"hide"};
  app->journal->clear();
  expect_answer(invoke("toggle_panel"), ok("null"), "toggle, hide failing");
  // The failed hide is the only entry: the toggle had already chosen to hide and does not fall
  // back to showing.
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"panel.hide (failed)"}));
}

TEST_F(Commands, FinishSelectionBroadcastsThenClosesTheOverlayThenOpensThePanel) {
  // The overlay is put in with add_window and not opened through open_overlay, so no
  // selection-ended event follows it; that is why a single event is expected at the end.
  app->add_window("overlay")->visible = true;
  expect_answer(invoke("finish_selection",
                       R"({"payload":{"region":{"height":4,"width":3,"y":2,"x":1,"scale":2},"image":"iVBORw0K",)"
                       R"("ignored":{"deep":[1]}},"other":1})"),
                ok("null"), "finish_selection");
  // The payload as read, written back in its one form: defaults filled, unknown keys gone.
  const std::string event =
      R"(emit nimra://selection {"image":"iVBORw0K","region":{"x":1,"y":2,"width":3,"height":4,"monitor":0},)"
      R"("application":"","window_title":"","error":""})";
  const auto entries = app->journal->entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], event);
  EXPECT_EQ(entries[1], "overlay.close");
  EXPECT_LT(index_of("overlay.close"), index_of("panel.show"));
  EXPECT_EQ(entries.back(), "panel.set_focus");
  EXPECT_EQ(app->window("overlay"), nullptr);
  EXPECT_EQ(app->events.size(), 1u);
}

TEST_F(Commands, FinishSelectionWithABadPayloadDoesNothing) {
  app->add_window("overlay")->visible = true;
  for (const char* args : {R"({"payload":{"region":[1,2,3,4]}})", R"({})", R"({"payload":{"image":"i"}})",
                           R"({"payload":{"image":"i","region":[1,2,3,4],"error":7}})"}) {
    Answer a = invoke("finish_selection", args);
    EXPECT_EQ(a.kind, "err") << args;
  }
  EXPECT_TRUE(app->events.empty());
  EXPECT_TRUE(app->journal->entries().empty());
  EXPECT_NE(app->window("overlay"), nullptr);
  EXPECT_FALSE(app->windows["panel"]->visible);
}

TEST_F(Commands, FinishSelectionGoesOnWhenTheBroadcastFails) {
  app->add_window("overlay");
  app->emit_fails = true;
  // The payload in array form: image first, then the region, the remaining fields left to their
  // defaults. The region too gives four numbers and leaves out the monitor.
  expect_answer(invoke("finish_selection", R"({"payload":["i",[1,2,3,4]]})"), ok("null"), "broadcast failing");
  EXPECT_EQ(app->window("overlay"), nullptr);
  EXPECT_TRUE(app->windows["panel"]->visible);
}

TEST_F(Commands, CloseOverlayAndCancelSelectionAreTheSame) {
  for (const char* command : {"close_overlay", "cancel_selection"}) {
    app->journal->clear();
    expect_answer(invoke(command), ok("null"), std::string(command) + " without an overlay");
    EXPECT_TRUE(app->journal->entries().empty());
    app->add_window("overlay");
    expect_answer(invoke(command), ok("null"), command);
    EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"overlay.close"}));
    EXPECT_EQ(app->window("overlay"), nullptr);
    app->add_window("overlay")->failing = {"close"};
    expect_answer(invoke(command), ok("null"), std::string(command) + " failing");
    // Taken out by hand, because the failed close left it in place and the next command starts
    // with the case of no overlay.
    app->windows.erase("overlay");
  }
  EXPECT_TRUE(app->events.empty());
}

TEST_F(Commands, OpenOverlayCreatesItOverTheDesktopOnceThenShowsAndFocusesIt) {
  // The box around both monitors starts at x = -1280, the left edge of A, and is 1280 + 1920 =
  // 3200 wide; its height is the larger of 1024 and 1080.
  screen->list = {{"A", -1280, 0, 1280, 1024, false}, {"B", 0, 0, 1920, 1080, true}};
  expect_answer(invoke("open_overlay"), ok("null"), "first open");
  ASSERT_EQ(app->created.size(), 1u);
  // The reference points into app->created, so it is used only before the next window is made.
  const fw::WindowSpec& spec = app->created[0];
  EXPECT_EQ(spec.label, "overlay");
  EXPECT_EQ(spec.url, "index.html#/overlay");
  EXPECT_EQ(spec.title, "Select a region");
  EXPECT_EQ(spec.position, (fw::PhysicalPosition{-1280, 0}));
  EXPECT_EQ(spec.physical_size, (fw::PhysicalSize{3200, 1080}));
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.focused);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.shadow);
  EXPECT_FALSE(spec.visible);  // shown once its backdrop is set
  EXPECT_TRUE(app->window("overlay")->is_visible().value());
  EXPECT_TRUE(spec.resizable);

  app->journal->clear();
  expect_answer(invoke("open_overlay"), ok("null"), "second open");
  EXPECT_EQ(app->created.size(), 1u);
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"overlay.show", "overlay.set_focus"}));

  app->windows["overlay"]->failing = {"show", "set_focus"};
  expect_answer(invoke("open_overlay"), ok("null"), "show and focus failing");

  // Closed, the next open makes a new one.
  expect_answer(invoke("close_overlay"), ok("null"), "close");
  app->windows["overlay"]->failing.clear();
  app->windows.erase("overlay");
  expect_answer(invoke("open_overlay"), ok("null"), "open after close");
  EXPECT_EQ(app->created.size(), 2u);
}

TEST_F(Commands, OpenOverlayErrors) {
  // An empty list and a failed listing are two different errors, and neither gets as far as
  // creating a window. capture_region words the empty list differently, and list_monitors answers
  // it with an empty array.
  screen->list.clear();
  expect_answer(invoke("open_overlay"), err("no monitors were reported by the platform"), "no monitors");
  screen->enumerate_error = "RANDR is missing";
  expect_answer(invoke("open_overlay"), err("could not enumerate monitors: RANDR is missing"), "no list");
  screen->enumerate_error.clear();
  screen->list = {{"A", 0, 0, 800, 600, true}};
  app->create_fails_with = "the display refused the window";
  expect_answer(invoke("open_overlay"), err("could not open the selection overlay: the display refused the window"),
                "no window");
  EXPECT_EQ(app->window("overlay"), nullptr);
}

// The route goes out first, so that the page can already be on it when its window appears. Without
// a route, or with null, nothing is broadcast and the window is only shown.
TEST_F(Commands, OpenDashboardAnnouncesTheRouteBeforeShowing) {
  app->windows["dashboard"]->minimized = true;
  expect_answer(invoke("open_dashboard", R"({"route":"tasks"})"), ok("null"), "route tasks");
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"emit nimra://route \"tasks\"", "dashboard.show",
                                                               "dashboard.unminimize", "dashboard.set_focus"}));
  for (const char* args : {"{}", R"({"route":null})"}) {
    app->journal->clear();
    expect_answer(invoke("open_dashboard", args), ok("null"), args);
    EXPECT_EQ(app->journal->entries(),
              (std::vector<std::string>{"dashboard.show", "dashboard.unminimize", "dashboard.set_focus"}))
        << args;
  }
  // A route is sent as text, escaped; a failed broadcast still shows the window.
  app->journal->clear();
  app->emit_fails = true;
  expect_answer(invoke("open_dashboard", R"({"route":"a\"b"})"), ok("null"), "emit failing");
  EXPECT_EQ(app->journal->entries(),
            (std::vector<std::string>{"dashboard.show", "dashboard.unminimize", "dashboard.set_focus"}));
  app->emit_fails = false;
  app->windows.erase("dashboard");
  app->journal->clear();
  const size_t sent = app->events.size();
  expect_answer(invoke("open_dashboard", R"({"route":"tasks"})"), ok("null"), "no dashboard");
  EXPECT_TRUE(app->journal->entries().empty());
  EXPECT_EQ(app->events.size(), sent);  // the route is dropped, not broadcast
}

TEST_F(Commands, DotSwitchAndPosition) {
  expect_answer(invoke("dot_enabled"), ok("false"), "no file");
  expect_answer(invoke("load_dot_position"), ok("null"), "no file");

  expect_answer(invoke("set_dot_enabled", R"({"enabled":true})"), ok("true"), "switch on");
  // Read through load_state and not from the answer, which would be true even if nothing had been
  // saved.
  EXPECT_TRUE(state::load_state(*app).dot_enabled);
  EXPECT_EQ(app->events.back(), (std::pair<std::string, std::string>{"nimra://dot-enabled", "true"}));
  expect_answer(invoke("dot_enabled"), ok("true"), "after switching on");

  expect_answer(invoke("save_dot_position", R"({"position":{"x":-5,"y":7,"monitor":3,"scale":1.25,"extra":0}})"),
                ok("null"), "save");
  expect_answer(invoke("load_dot_position"), ok(R"({"x":-5,"y":7,"monitor":3,"scale":1.25})"), "load");
  // save_dot_position rewrites the state file that also holds the switch, so it has to carry the
  // switch over. The end of the test checks the other direction.
  EXPECT_TRUE(state::load_state(*app).dot_enabled);  // kept as read

  // Two of four elements are enough; monitor becomes 0 and scale 0.0. With one element the same
  // command reports an invalid length.
  expect_answer(invoke("save_dot_position", R"({"position":[10,20]})"), ok("null"), "array form");
  expect_answer(invoke("load_dot_position"), ok(R"({"x":10,"y":20,"monitor":0,"scale":0.0})"), "defaults");

  expect_answer(invoke("set_dot_enabled", R"({"enabled":false})"), ok("false"), "switch off");
  EXPECT_EQ(app->events.back(), (std::pair<std::string, std::string>{"nimra://dot-enabled", "false"}));
  expect_answer(invoke("load_dot_position"), ok(R"({"x":10,"y":20,"monitor":0,"scale":0.0})"), "position kept");
}

TEST_F(Commands, AFailedSaveKeepsTheAnswerAndSaysSoOnStandardError) {
  break_state_folder();
  ::testing::internal::CaptureStderr();
  // Both commands answer as if the save had worked; the sign of the failure is on standard error,
  // one line for each failed save.
  expect_answer(invoke("set_dot_enabled", R"({"enabled":true})"), ok("true"), "switch on, save failing");
  expect_answer(invoke("save_dot_position", R"({"position":[1,2]})"), ok("null"), "save failing");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << err;
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with("nimra: could not save state: could not ")) << line;
  // The switch still told every window.
  EXPECT_EQ(app->events.back(), (std::pair<std::string, std::string>{"nimra://dot-enabled", "true"}));
}

// A window list that holds whoever asks for it until the test lets go.
class HeldWindows : public capture::WindowSource {
 public:
  // Announces that a thread has entered and then blocks until release(). The wait gives the mutex
  // up, so wait_entered and release can lock it from the test's thread. It ends in an error, so
  // the capture has a known outcome without a desktop.
  Result<std::vector<std::shared_ptr<capture::DesktopWindow>>> windows() override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    return error("the window system went away");
  }
  Result<uint64_t> foreground_window() override { return uint64_t{0}; }

  // Both flags stay set once raised and are tested by the wait's predicate, so it does not matter
  // which thread comes first. The time limit turns a capture that never starts into a failed check
  // instead of a hang.
  bool wait_entered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(Commands, CaptureActiveWindowIsAnsweredOnceFromThePoolAfterTheCapture) {
  auto windows = std::make_shared<HeldWindows>();
  app->manage<capture::WindowSource>(windows);
  // The responder is kept here because the answer comes from another thread after handle_invoke
  // has returned; invoke would copy it too early.
  auto responder = std::make_shared<RecordingResponder>();
  fw::InvokeRequest request;
  request.command = "capture_active_window";
  request.responder = responder;

  EXPECT_TRUE(handle_invoke(*app, request));  // returns while the capture is still held
  ASSERT_TRUE(windows->wait_entered(std::chrono::seconds(10)));
  // Certain and not a matter of timing: the pool's thread is inside windows() and cannot go on
  // before release().
  EXPECT_EQ(responder->answers(), 0);
  // Later commands are served meanwhile.
  expect_answer(invoke("voice_state"), ok("false"), "a command during the capture");

  windows->release();
  ASSERT_TRUE(responder->wait(std::chrono::seconds(10)));
  // A failed capture is still an ok answer: the reason travels in the error field, and the
  // picture, region and names stay empty or zero.
  EXPECT_EQ(responder->kind(), "ok");
  EXPECT_EQ(responder->text(),
            R"({"image":"","region":{"x":0,"y":0,"width":0,"height":0,"monitor":0},"application":"",)"
            R"("window_title":"","error":"could not list windows: the window system went away"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(responder->answers(), 1);
}

TEST(DotPositionWriter, ExactBytes) {
  EXPECT_EQ(write_dot_position({0, 0, 0, 0.0}), R"({"x":0,"y":0,"monitor":0,"scale":0.0})");
  // The extremes of the field types: both ends of a signed 32-bit integer and the largest unsigned
  // 64-bit one. The last has 20 digits and would lose its final ones if it went through a double.
  EXPECT_EQ(write_dot_position({-2147483648, 2147483647, 18446744073709551615u, 2.0}),
            R"({"x":-2147483648,"y":2147483647,"monitor":18446744073709551615,"scale":2.0})");
  EXPECT_EQ(write_dot_position({1, 2, 3, 0.1}), R"({"x":1,"y":2,"monitor":3,"scale":0.1})");
  // JSON has no form for NaN or infinity, so null is written to keep the text readable by a
  // parser.
  EXPECT_EQ(write_dot_position({1, 2, 3, std::numeric_limits<double>::quiet_NaN()}),
            R"({"x":1,"y":2,"monitor":3,"scale":null})");
  EXPECT_EQ(write_dot_position({1, 2, 3, -std::numeric_limits<double>::infinity()}),
            R"({"x":1,"y":2,"monitor":3,"scale":null})");
}

TEST_F(Commands, AppStatusKeysSorted) {
  expect_answer(invoke("app_status"),
                ok(R"({"arch":"x86_64","autostart":false,"hotkeys":["panel","capture","look","dashboard","kill"],)"
                   R"("platform":"linux","version":"0.1.0"})"),
                "autostart off");
  autostart->registered = true;
  app->version_ = "2.3.4-beta";
  expect_answer(invoke("app_status"),
                ok(R"({"arch":"x86_64","autostart":true,"hotkeys":["panel","capture","look","dashboard","kill"],)"
                   R"("platform":"linux","version":"2.3.4-beta"})"),
                "autostart on");
  autostart->query_fails_with = "unreadable";
  // registered is still true here, so the false comes from the failed query: app_status treats it
  // as not registered and gives no error.
  EXPECT_NE(invoke("app_status").text.find(R"("autostart":false)"), std::string::npos);
}

TEST_F(Commands, Autostart) {
  expect_answer(invoke("autostart_enabled"), ok("false"), "not registered");
  expect_answer(invoke("set_autostart", R"({"enabled":true})"), ok("true"), "register");
  expect_answer(invoke("autostart_enabled"), ok("true"), "registered");
  // The answer is the state read back, not the value asked for.
  autostart->change_ignored = true;
  expect_answer(invoke("set_autostart", R"({"enabled":false})"), ok("true"), "change ignored");
  autostart->change_ignored = false;
  autostart->query_fails_with = "gone";
  // The change itself succeeds here and registered becomes false; the answer false, however, comes
  // from the failed query. That is why registered is set to true again before the next case.
  expect_answer(invoke("set_autostart", R"({"enabled":false})"), ok("false"), "read-back failing");
  expect_answer(invoke("autostart_enabled"), ok("false"), "query failing");
  autostart->query_fails_with.clear();
  autostart->registered = true;
  autostart->change_fails_with = "Permission denied";
  expect_answer(invoke("set_autostart", R"({"enabled":false})"), err("could not change autostart: Permission denied"),
                "refused");
  EXPECT_TRUE(autostart->registered);
}

TEST_F(Commands, NotifyUser) {
  expect_answer(invoke("notify_user", R"({"body":"Task <b>done</b>","title":"Nimra","extra":1})"), ok("null"),
                "notify");
  expect_answer(invoke("notify_user", R"({"title":"","body":""})"), ok("null"), "empty texts");
  EXPECT_EQ(notifier->shown,
            (std::vector<std::pair<std::string, std::string>>{{"Nimra", "Task <b>done</b>"}, {"", ""}}));
  notifier->fails_with = "The name org.freedesktop.Notifications was not provided by any .service files";
  expect_answer(invoke("notify_user", R"({"title":"t","body":"b"})"),
                err("could not show a notification: The name org.freedesktop.Notifications was not provided by any "
                    ".service files"),
                "no server");
}

TEST_F(Commands, NotifyUserAnswersOnceWhenTheServerHasAnswered) {
  // The body returns at once and answers later, from the notifier's reply: exactly once,
  // success or failure alike.
  notifier->hold = true;
  for (const std::string fails : {"", "Timeout was reached"}) {
    notifier->fails_with = fails;
    auto responder = std::make_shared<RecordingResponder>();
    fw::InvokeRequest request;
    request.command = "notify_user";
    request.window_label = "chat";
    request.args_json = R"({"title":"t","body":"b"})";
    request.responder = responder;
    ASSERT_TRUE(handle_invoke(*app, request));
    // The responder has no answer while the notifier holds the callback, which shows that the
    // command does not answer by itself. release() empties the held list, so exactly one is
    // waiting on the second pass too.
    EXPECT_EQ(responder->answers(), 0) << fails;
    EXPECT_EQ(notifier->waiting(), 1u);
    notifier->release();
    EXPECT_EQ(responder->answers(), 1) << fails;
    EXPECT_EQ(responder->kind(), fails.empty() ? "ok" : "err");
    EXPECT_EQ(responder->text(), fails.empty() ? "null" : "could not show a notification: " + fails);
  }
}

TEST_F(Commands, NimraFocusedAsksChatPanelAndDashboardOnly) {
  app->add_window("overlay")->focused = true;
  app->windows["dot"]->focused = true;
  expect_answer(invoke("nimra_focused"), ok("false"), "only dot and overlay focused");
  app->windows["dashboard"]->focused = true;
  expect_answer(invoke("nimra_focused"), ok("true"), "dashboard focused");
  // A failing query counts as no and the loop goes on.
  app->windows["chat"]->failing = {"is_focused"};
  // Chat does have the focus, but its failing query hides it; with the dashboard's focus removed
  // nothing else can give true.
  app->windows["chat"]->focused = true;
  app->windows["dashboard"]->focused = false;
  expect_answer(invoke("nimra_focused"), ok("false"), "chat's query failing");
  app->windows["panel"]->focused = true;
  app->windows.erase("chat");
  expect_answer(invoke("nimra_focused"), ok("true"), "no chat, panel focused");
}

TEST_F(Commands, VoiceStateAndVoiceDone) {
  expect_answer(invoke("voice_state"), ok("false"), "before any press");
  const auto pressed = hotkeys::Clock::now();
  {
    // The voice state is shared by the whole process and stays locked as long as `voice` lives.
    // The inner block ends that before the next command, which reads the same state and would
    // otherwise wait for the lock.
    auto voice = hotkeys::lock_voice_state();
    voice->active = true;
    voice->pressed_at = pressed;
    voice->last_pressed_at = pressed;
    voice->released_since_press = true;
  }
  expect_answer(invoke("voice_state"), ok("true"), "listening");
  expect_answer(invoke("voice_done"), ok("null"), "done");
  expect_answer(invoke("voice_state"), ok("false"), "after done");
  {
    auto voice = hotkeys::lock_voice_state();
    // voice_done ends the listening and clears pressed_at but leaves the other two fields alone;
    // replacing the whole state with a fresh one would lose them.
    EXPECT_FALSE(voice->pressed_at.has_value());
    EXPECT_EQ(voice->last_pressed_at, pressed);  // the press history stays
    EXPECT_TRUE(voice->released_since_press);
  }
  EXPECT_TRUE(app->events.empty());
  EXPECT_TRUE(app->journal->entries().empty());
}

TEST_F(Commands, QuitAsksForExitZero) {
  expect_answer(invoke("quit_nimra"), ok("null"), "quit");
  // exit_code is optional, so this fails both when no exit was asked for and when the code is not
  // 0.
  EXPECT_EQ(app->exit_code, 0);
}

TEST_F(Commands, ListMonitors) {
  // The second monitor carries the screen's own primary flag, yet the answer marks the first as
  // primary: the flag is not passed on as it came. The index is the position in the list.
  screen->list = {{"HDMI-1", 0, 0, 1920, 1080, false}, {"", 1920, -200, 1280, 1024, true}};
  expect_answer(invoke("list_monitors"),
                ok(R"([{"index":0,"name":"HDMI-1","x":0,"y":0,"width":1920,"height":1080,"primary":true},)"
                   R"({"index":1,"name":"display","x":1920,"y":-200,"width":1280,"height":1024,"primary":false}])"),
                "two monitors");
  screen->list.clear();
  expect_answer(invoke("list_monitors"), ok("[]"), "none");
  screen->enumerate_error = "no RANDR";
  expect_answer(invoke("list_monitors"), err("could not enumerate monitors: no RANDR"), "failing");
}

TEST_F(Commands, CaptureRegionAnswersTheRequestedSize) {
  Answer whole = invoke("capture_region", R"({"region":{"x":10,"y":10,"width":0,"height":0}})");
  ASSERT_EQ(whole.kind, "ok") << whole.text;
  EXPECT_TRUE(whole.text.starts_with(R"({"image":"iVBORw0KGgo)")) << whole.text.substr(0, 40);
  EXPECT_TRUE(whole.text.ends_with(R"(","width":0,"height":0})")) << whole.text;
  // The region reaches past the monitor: 1800 + 300 = 2100 against 1920, and 1000 + 200 = 1200
  // against 1080. Just 120 by 80 pixels lie on the screen, and the answer still says 300 by 200.
  Answer crop = invoke("capture_region", R"({"region":[1800,1000,300,200]})");
  ASSERT_EQ(crop.kind, "ok") << crop.text;
  EXPECT_TRUE(crop.text.ends_with(R"(","width":300,"height":200})"));

  // Three failures in turn: an empty list, a failed listing and a failed copy. Only the last needs
  // a monitor again, because without one the command stops before it reads the screen.
  screen->list.clear();
  expect_answer(invoke("capture_region", R"({"region":[0,0,1,1]})"), err("no monitors available"), "no monitors");
  screen->enumerate_error = "no RANDR";
  expect_answer(invoke("capture_region", R"({"region":[0,0,1,1]})"), err("could not enumerate monitors: no RANDR"),
                "no list");
  screen->enumerate_error.clear();
  screen->list = {{"A", 0, 0, 800, 600, true}};
  screen->copy_error = "BadMatch";
  expect_answer(invoke("capture_region", R"({"region":[0,0,1,1]})"), err("screen capture failed: BadMatch"),
                "copy failing");
}

}  // namespace
}  // namespace nimra::lib
