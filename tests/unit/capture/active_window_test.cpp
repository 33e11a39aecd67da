/*
 * Checks the way from the desktop's window list to the payload of an active window capture: which
 * windows are kept, which can be pictured, which one is chosen, and what follows when that fails.
 * The filter and the choice are tested directly, then World runs the whole capture on fake windows
 * and a fake screen, and the last tests go through the command and its responder. When no window
 * can be pictured, one monitor is pictured instead, with some of the application's own windows
 * hidden meanwhile. The journal records the order of hiding, pausing and showing. A window list
 * that cannot be read gives an error and no such fallback.
 */
#include "capture/active_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "fake_app.h"
#include "fake_screen.h"
#include "fake_windows.h"
#include "png_reader.h"

namespace nimra::capture {
namespace {

using testing::FakeApp;
using testing::FakeDesktopWindow;
using testing::FakeScreenSource;
using testing::FakeWindowSource;

// Passed in as our process id, so a test can mark a window as ours without using the real pid.
constexpr int64_t kOwnPid = 1000;

struct TraitsCase {
  const char* what;
  WindowTraits traits;
  bool kept;
};

// A window that passes the whole filter. Each case below departs from it only in what it names, so
// a wrong verdict points at that rule.
WindowTraits normal() {
  WindowTraits t;
  t.shown = true;
  t.title = "Document";
  t.process_id = 77;
  t.frame = WindowFrame{0, 0, 300, 200};
  return t;
}

// Applies the change to a fresh copy of normal(), so no case can affect another.
template <typename F>
WindowTraits with(F change) {
  WindowTraits t = normal();
  change(t);
  return t;
}

// Readings that fail are not treated alike. An unknown owner keeps the window, an unknown frame
// drops it, and an unknown title counts as an empty one, which matters here only for tool windows.
TEST(WindowList, Filter) {
  const TraitsCase cases[] = {
      {"a normal window", normal(), true},
      {"not shown", with([](auto& t) { t.shown = false; }), false},
      {"a tool window without a title", with([](auto& t) { t.kind = WindowKind::Tool, t.title = ""; }), false},
      {"a tool window whose title cannot be read", with([](auto& t) { t.kind = WindowKind::Tool, t.title.reset(); }),
       false},
      {"a tool window with a title", with([](auto& t) { t.kind = WindowKind::Tool; }), true},
      {"a normal window without a title stays for the capturable test", with([](auto& t) { t.title = ""; }), true},
      {"one of ours", with([](auto& t) { t.process_id = kOwnPid; }), false},
      {"owner unknown", with([](auto& t) { t.process_id.reset(); }), true},
      {"the desktop", with([](auto& t) { t.kind = WindowKind::Desktop; }), false},
      {"a dock", with([](auto& t) { t.kind = WindowKind::Dock; }), false},
      {"no frame", with([](auto& t) { t.frame.reset(); }), false},
      {"an empty frame", with([](auto& t) {
         // One side of zero is enough to drop the window, whatever the other side is.
         t.frame = WindowFrame{10, 10, 0, 50};
       }),
       false},
      {"a negative frame", with([](auto& t) {
         // The width is fine here, so the negative height alone has to decide.
         t.frame = WindowFrame{10, 10, 50, -5};
       }),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_in_window_list(c.traits, kOwnPid), c.kept) << c.what;
}

// Stricter than the list filter: a title, minimised state or frame that cannot be read rules the
// window out. Both sides must be at least 64, so 63 fails on either axis even when the other is
// 400. A title fails only when nothing but spaces is in it, and spaces outside ASCII count too.
TEST(CapturableWindow, TitleMinimisedAndSize) {
  struct Case {
    const char* what;
    std::function<void(FakeDesktopWindow&)> change;
    bool capturable;
  };
  const Case cases[] = {
      {"a normal window", [](auto&) {}, true},
      {"title of spaces", [](auto& w) { w.title_value = "   \t "; }, false},
      {"title of Unicode spaces", [](auto& w) { w.title_value = "\xc2\xa0\xe2\x80\x83\xe3\x80\x80"; }, false},
      {"title padded with spaces", [](auto& w) { w.title_value = "\xe2\x80\x83 x "; }, true},
      {"empty title", [](auto& w) { w.title_value = ""; }, false},
      {"title unreadable", [](auto& w) { w.title_value.reset(); }, false},
      {"minimised", [](auto& w) { w.minimized_value = true; }, false},
      {"minimised unreadable", [](auto& w) { w.minimized_value.reset(); }, false},
      {"63 wide",
       [](auto& w) {
         w.frame_value = WindowFrame{0, 0, 63, 400};
       },
       false},
      {"63 high",
       [](auto& w) {
         w.frame_value = WindowFrame{0, 0, 400, 63};
       },
       false},
      {"64 x 64",
       [](auto& w) {
         w.frame_value = WindowFrame{0, 0, 64, 64};
       },
       true},
      {"frame unreadable", [](auto& w) { w.frame_value.reset(); }, false},
  };
  for (const auto& c : cases) {
    // A fresh window for each case. The first case changes nothing, which proves that the fake's
    // defaults are capturable.
    FakeDesktopWindow w;
    c.change(w);
    EXPECT_EQ(is_capturable_window(w), c.capturable) << c.what;
  }
}

// The list runs from front to back, so the window added first is the frontmost. The foreground
// window is taken if it is capturable and not ours, and otherwise the first entry in the list that
// is both.
TEST(ChooseActiveWindow, TwoPasses) {
  {
    // The foreground window wins over windows in front of it.
    FakeWindowSource src;
    src.add(1, "Terminal");
    auto editor = src.add(2, "Editor");
    src.foreground = 2;
    EXPECT_EQ(choose_active_window({src.list.begin(), src.list.end()}, src, kOwnPid), editor);
  }
  {
    // Our chat window in front and focused is passed over.
    FakeWindowSource src;
    // Ours is first in the list and in the foreground as well, so neither pass may accept it.
    src.add(1, "Nimra", kOwnPid);
    auto other = src.add(2, "Browser");
    src.foreground = 1;
    EXPECT_EQ(choose_active_window({src.list.begin(), src.list.end()}, src, kOwnPid), other);
  }
  {
    // A foreground window whose title is only spaces: the frontmost capturable one instead.
    FakeWindowSource src;
    src.add(1, "   ");
    auto second = src.add(2, "Mail");
    // A third, equally capturable window shows that the fallback takes the first match and not the
    // last.
    src.add(3, "Music");
    src.foreground = 1;
    EXPECT_EQ(choose_active_window({src.list.begin(), src.list.end()}, src, kOwnPid), second);
  }
  {
    // A minimised window is never chosen, even in front and in the foreground.
    FakeWindowSource src;
    // Its title and frame are acceptable, so only the minimised state keeps it from being chosen.
    src.add(1, "Minimised")->minimized_value = true;
    auto next = src.add(2, "Visible");
    src.foreground = 1;
    EXPECT_EQ(choose_active_window({src.list.begin(), src.list.end()}, src, kOwnPid), next);
  }
  {
    // The foreground is asked again for each entry: it moved to the second window meanwhile.
    FakeWindowSource src;
    src.add(1, "One");
    auto two = src.add(2, "Two");
    src.add(3, "Three");
    // n counts the questions from 0. While looking at "One" the answer is 3, no match; at "Two" it
    // is 2, a match. Had the foreground been asked once and remembered, the answer 3 would have
    // chosen "Three".
    src.foreground_script = [](int n) { return n == 0 ? uint64_t{3} : uint64_t{2}; };
    EXPECT_EQ(choose_active_window({src.list.begin(), src.list.end()}, src, kOwnPid), two);
    EXPECT_GE(src.foreground_questions.load(), 2);
  }
  {
    // Nothing capturable of another program: no window.
    FakeWindowSource src;
    src.add(1, "Nimra", kOwnPid);
    // 30 x 30 lies under the 64 minimum, so the only window of another program drops out too.
    src.add(2, "tiny")->frame_value = WindowFrame{0, 0, 30, 30};
    EXPECT_EQ(choose_active_window({src.list.begin(), src.list.end()}, src, kOwnPid), nullptr);
    // An empty list is a valid input and gives no window.
    FakeWindowSource none;
    EXPECT_EQ(choose_active_window({}, none, kOwnPid), nullptr);
  }
}

// The capture's world: fake windows, a fake screen of two monitors, the fake application.
struct World {
  std::unique_ptr<FakeApp> app = FakeApp::with_standard_windows();
  FakeWindowSource windows;
  FakeScreenSource screen;
  // Holds pointers to the two members above, and its pause captures this, so a World must stay
  // where it was built and not be copied.
  ActiveWindowCapture with;
  World() {
    screen.monitor_table = {{"left", 0, 0, 1920, 1080, true}, {"right", 1920, 0, 1280, 1024, false}};
    with.windows = &windows;
    with.screen = &screen;
    with.own_process_id = kOwnPid;
    // Notes the length of the pause without waiting, so the journal shows where it falls between
    // the hides and the shows.
    with.pause = [this](std::chrono::milliseconds ms) { app->journal->add("pause " + std::to_string(ms.count())); };
  }
  SelectionPayload capture() { return capture_active_window_blocking(*app, with); }
  std::vector<std::string> journal() const { return app->journal->entries(); }
};

// Bad base64 fails the test but does not stop it. Whether the PNG itself could be read is left in
// the result's ok for the caller to check.
testing::DecodedPng decode(const std::string& base64) {
  bool ok = false;
  const auto bytes = testing::base64_decode(base64, &ok);
  EXPECT_TRUE(ok);
  return testing::read_png(bytes);
}

TEST(ActiveWindowCapture, PicturesTheChosenWindow) {
  World w;
  auto editor = w.windows.add(5, "notes.txt - Editor");
  // The window hangs over the left edge of the desktop. The region keeps the negative x, and the
  // picture is still the full 200 x 120.
  editor->frame_value = WindowFrame{-20, 40, 200, 120};
  editor->name_value = "Text Editor";
  editor->paint(10, 200, 30);
  w.windows.foreground = 5;
  const SelectionPayload p = w.capture();
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.region, (Region{-20, 40, 200, 120, 0}));
  EXPECT_EQ(p.application, "Text Editor");
  EXPECT_EQ(p.window_title, "notes.txt - Editor");
  const auto png = decode(p.image);
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_EQ(png.width, 200u);
  EXPECT_EQ(png.height, 120u);
  // PNG is lossless, so the pixels must come back exactly. Giving both ends of both ranges makes a
  // difference in length fail as well.
  EXPECT_TRUE(std::equal(png.rgba.begin(), png.rgba.end(), editor->picture_value->pixels.begin(),
                         editor->picture_value->pixels.end()));
  EXPECT_TRUE(w.journal().empty()) << "no window of ours was touched";
  // No copy of the screen was made, so the picture came from the window itself.
  EXPECT_TRUE(w.screen.copies.empty());
}

TEST(ActiveWindowCapture, ReadingsThatFailAfterAGoodPictureLeaveFieldsEmpty) {
  World w;
  // The frame reads for the choice, then fails when the payload is written: a custom window.
  struct FlakyFrame : FakeDesktopWindow {
    // The first read, made while choosing, succeeds, and the second, made for the payload, fails.
    // Reading the frame once more during the choice would break this test.
    int reads = 0;
    Result<WindowFrame> frame() override {
      if (++reads > 1) return error("gone");
      return *frame_value;
    }
  };
  auto flaky = std::make_shared<FlakyFrame>();
  flaky->window_id = 6;
  flaky->title_value = "Flaky";
  flaky->name_value.reset();
  flaky->paint(9, 9, 9);
  w.windows.list = {flaky};
  const SelectionPayload p = w.capture();
  EXPECT_EQ(p.error, "");
  EXPECT_FALSE(p.image.empty());
  // The picture is good, so an unreadable frame or name leaves a default value in its field and is
  // not reported as an error.
  EXPECT_EQ(p.region, Region{});
  EXPECT_EQ(p.application, "");
  EXPECT_EQ(p.window_title, "Flaky");
}

TEST(ActiveWindowCapture, AFailedPictureIsLoggedAndFallsBackToTheScreen) {
  World w;
  // The window can still be chosen, as its title and frame are fine; it fails only when its
  // picture is asked for.
  w.windows.add(5, "Protected")->picture_error = "BadMatch in GetImage";
  ::testing::internal::CaptureStderr();
  const SelectionPayload p = w.capture();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "nimra: window capture failed, falling back to the screen: could not capture that window: BadMatch in "
            "GetImage\n");
  // The fallback counts as a success: the window's failure goes to stderr and the payload's error
  // stays empty.
  EXPECT_EQ(p.window_title, "Whole screen");
  EXPECT_EQ(p.error, "");
}

TEST(ActiveWindowCapture, AnUnencodablePictureFallsBackToo) {
  World w;
  auto win = w.windows.add(5, "Odd");
  // Taking this picture succeeds, but it has no pixels, so the failure comes one step later, in
  // the PNG encoding.
  win->picture_value = RgbaImage{0, 0, {}};
  ::testing::internal::CaptureStderr();
  const SelectionPayload p = w.capture();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix. The encoder's own words after it are left open.
  EXPECT_EQ(err.rfind("nimra: window capture failed, falling back to the screen: could not encode PNG: ", 0), 0u)
      << err;
  EXPECT_EQ(p.window_title, "Whole screen");
}

TEST(ActiveWindowCapture, AWindowListThatCannotBeReadHasNoFallback) {
  World w;
  // A visible window of ours, so that a fallback taken by mistake would show up as "dot.hide" in
  // the journal.
  w.app->windows["dot"]->visible = true;
  w.windows.list_error = "the window tree cannot be read";
  const SelectionPayload p = w.capture();
  EXPECT_EQ(p, (SelectionPayload{"", Region{}, "", "", "could not list windows: the window tree cannot be read"}));
  EXPECT_TRUE(w.journal().empty());
  EXPECT_TRUE(w.screen.copies.empty());
}

TEST(ScreenFallback, HidesOurWindowsPausesCapturesAndShowsThemAgain) {
  World w;
  w.app->windows["dot"]->visible = true;
  w.app->windows["panel"]->visible = true;
  // The chat is visible too but must not appear in the journal: the fallback does not hide it.
  w.app->windows["chat"]->visible = true;
  w.windows.add(1, "Nimra", kOwnPid);  // only our own window: nothing to picture
  const SelectionPayload p = w.capture();
  // Both hides come before the one pause, and the windows return after it in the order in which
  // they were hidden.
  EXPECT_EQ(w.journal(), (std::vector<std::string>{"dot.hide", "panel.hide", "pause 120", "dot.show", "panel.show"}));
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.application, "");
  EXPECT_EQ(p.window_title, "Whole screen");
  // The desktop box is 3200 x 1080; its centre lies on the left monitor, which is pictured
  // whole, and the region is that monitor's rectangle.
  EXPECT_EQ(p.region, (Region{0, 0, 1920, 1080, 0}));
  const auto png = decode(p.image);
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_EQ(png.width, 1920u);
  EXPECT_EQ(png.height, 1080u);
  EXPECT_TRUE(w.app->windows["dot"]->visible);
  EXPECT_TRUE(w.app->windows["panel"]->visible);
}

TEST(ScreenFallback, TheRegionIsTheMonitorActuallyPictured) {
  World w;
  // The right monitor is large enough for the box's centre to fall on it.
  w.screen.monitor_table = {{"small", 0, 0, 800, 600, true}, {"big", 800, 0, 2560, 1440, false}};
  const SelectionPayload p = w.capture();
  EXPECT_EQ(p.region, (Region{800, 0, 2560, 1440, 0}));
  const auto png = decode(p.image);
  EXPECT_EQ(png.width, 2560u);
  EXPECT_EQ(png.height, 1440u);
}

TEST(ScreenFallback, TheOverlayIsKeptOutOfThePictureToo) {
  World w;
  // The standard windows do not include an overlay, so the test adds one. It is hidden and shown
  // after the panel.
  w.app->add_window("overlay")->visible = true;
  w.app->windows["panel"]->visible = true;
  (void)w.capture();
  EXPECT_EQ(w.journal(),
            (std::vector<std::string>{"panel.hide", "overlay.hide", "pause 120", "panel.show", "overlay.show"}));
}

TEST(ScreenFallback, NothingVisibleMeansNoPauseAndNothingShown) {
  World w;
  const SelectionPayload p = w.capture();
  // With nothing hidden there is nothing to wait for, so even the pause is skipped.
  EXPECT_TRUE(w.journal().empty());
  EXPECT_EQ(p.window_title, "Whole screen");
  // The fallback may only bring back what it hid itself; a window that was invisible before has to
  // stay so.
  EXPECT_FALSE(w.app->windows["dot"]->visible);
}

TEST(ScreenFallback, UnreadableVisibilityIsLeftAloneAndAFailedHideIsStillUndone) {
  World w;
  w.app->windows["dot"]->visible = true;
  // Whether the dot is visible cannot be told, so it is neither hidden nor shown, although it is
  // in fact visible.
  w.app->windows["dot"]->failing = {"is_visible"};
  w.app->windows["panel"]->visible = true;
  // The hide reports a failure, yet the pause and the later show still happen, so the panel cannot
  // be left hidden by it.
  w.app->windows["panel"]->failing = {"hide"};
  (void)w.capture();
  EXPECT_EQ(w.journal(), (std::vector<std::string>{"panel.hide (failed)", "pause 120", "panel.show"}));
}

TEST(ScreenFallback, AWindowThatWentAwayIsNotShownAgain) {
  World w;
  w.app->windows["dot"]->visible = true;
  w.app->windows["panel"]->visible = true;
  // The pause falls between hiding and showing, which makes it the moment to destroy the panel.
  // This replaces the hook that writes to the journal, so no "pause 120" is expected below.
  w.with.pause = [&](std::chrono::milliseconds) { w.app->windows["panel"]->destroyed = true; };
  (void)w.capture();
  EXPECT_EQ(w.journal(), (std::vector<std::string>{"dot.hide", "panel.hide", "dot.show"}));
}

TEST(ScreenFallback, ErrorsOfTheDesktopAndTheCapture) {
  {
    World w;
    w.app->windows["dot"]->visible = true;
    // The monitors are read before any window is hidden, so this failure leaves nothing to undo.
    w.screen.monitors_error = "RandR is gone";
    const SelectionPayload p = w.capture();
    EXPECT_EQ(p, (SelectionPayload{"", Region{}, "", "", "could not enumerate monitors: RandR is gone"}));
    EXPECT_TRUE(w.journal().empty()) << "nothing hidden when the desktop cannot be read";
  }
  {
    World w;
    // An empty list of monitors is not a failed reading, and it has a message of its own.
    w.screen.monitor_table.clear();
    EXPECT_EQ(w.capture().error, "no monitors were reported by the platform");
  }
  {
    // The copy fails: dot and panel come back all the same, and the payload carries the text.
    World w;
    w.app->windows["dot"]->visible = true;
    w.app->windows["panel"]->visible = true;
    // The copy fails after the windows were hidden, so showing them again must not depend on its
    // success.
    w.screen.copy_error = "BadMatch";
    const SelectionPayload p = w.capture();
    EXPECT_EQ(p, (SelectionPayload{"", Region{}, "", "", "screen capture failed: BadMatch"}));
    EXPECT_EQ(w.journal(), (std::vector<std::string>{"dot.hide", "panel.hide", "pause 120", "dot.show", "panel.show"}));
  }
}

TEST(ActiveWindowCommand, AnswersThePayloadOnceFromThePool) {
  auto app = FakeApp::with_standard_windows();
  auto windows = std::make_shared<FakeWindowSource>();
  auto screen = std::make_shared<FakeScreenSource>();
  screen->monitor_table = {{"only", 0, 0, 640, 480, true}};
  auto win = windows->add(3, "Spreadsheet");
  win->frame_value = WindowFrame{5, 6, 70, 80};
  win->paint(50, 60, 70);
  // Registered under the interface type, because the command looks its sources up by that type and
  // knows nothing of the fakes.
  app->manage<WindowSource>(windows);
  app->manage<ScreenSource>(screen);
  auto responder = std::make_shared<testing::RecordingResponder>();
  capture_active_window_command(*app, responder);
  // The answer arrives from another thread. If it does not come within 20 seconds, the test ends
  // here and does not read an empty responder.
  ASSERT_TRUE(responder->wait(std::chrono::seconds(20)));
  EXPECT_EQ(responder->kind(), "ok");
  EXPECT_EQ(responder->answers(), 1);
  const std::string text = responder->text();
  // Just the start and the tail of the JSON are compared. The image between them is checked only
  // for beginning as a base64 PNG does.
  EXPECT_EQ(text.rfind("{\"image\":\"iVBORw0KGgo", 0), 0u) << text.substr(0, 40);
  // "Editor" was not set in this test; it is the fake window's default name.
  EXPECT_NE(text.find(R"("region":{"x":5,"y":6,"width":70,"height":80,"monitor":0},"application":"Editor",)"
                      R"("window_title":"Spreadsheet","error":""})"),
            std::string::npos)
      << text.substr(text.size() - 160);
}

TEST(ActiveWindowCommand, ATaskThatFailsIsTheCommandsError) {
  auto app = FakeApp::with_standard_windows();
  auto windows = std::make_shared<FakeWindowSource>();
  // Thrown while the windows are being listed, inside the task. The exception has to come back as
  // the command's one "err" answer, with its text after the prefix.
  windows->on_list = [] { throw std::runtime_error("the window source broke"); };
  app->manage<WindowSource>(windows);
  auto responder = std::make_shared<testing::RecordingResponder>();
  capture_active_window_command(*app, responder);
  ASSERT_TRUE(responder->wait(std::chrono::seconds(20)));
  EXPECT_EQ(responder->kind(), "err");
  EXPECT_EQ(responder->text(), "could not capture the active window: the window source broke");
  EXPECT_EQ(responder->answers(), 1);
}

// Missing sources are an ordinary failure of the capture, so the command answers "ok" and the
// payload holds the error. Only a task that throws, as above, gives "err".
TEST(ActiveWindowCommand, WithoutSourcesThePayloadCarriesTheError) {
  auto app = FakeApp::with_standard_windows();
  auto responder = std::make_shared<testing::RecordingResponder>();
  capture_active_window_command(*app, responder);
  ASSERT_TRUE(responder->wait(std::chrono::seconds(20)));
  EXPECT_EQ(responder->kind(), "ok");
  EXPECT_NE(responder->text().find(R"("error":"could not list windows: )"), std::string::npos) << responder->text();
}

}  // namespace
}  // namespace nimra::capture
