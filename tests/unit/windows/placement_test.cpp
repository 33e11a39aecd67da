/*
 * Checks where the quick panel and the dot go on a desktop of one or more monitors, first as plain
 * arithmetic and then through the routines that move the windows. The table calls the placement
 * functions directly with made-up monitors. The fixture tests run the routines against a fake
 * application and compare its journal, which lists window calls and broadcasts in the order they
 * happened. Saved state is read from a JSON file in a temporary config home, so a test writes that
 * file and sets up windows and monitors before it calls a routine.
 */
#include "windows/placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fake_app.h"
#include "state/state_file.h"
#include "temp_config_home.h"

namespace nimra::windows {
namespace {

using capture::DesktopBox;
using capture::Monitor;
using fw::PhysicalPosition;
using fw::PhysicalSize;
using ::testing::ElementsAre;

Monitor monitor(int32_t x, int32_t y, int32_t w, int32_t h) {
  return Monitor{"M", x, y, w, h, false};
}

const std::vector<Monitor> kOneFullHd = {monitor(0, 0, 1920, 1080)};

// One table for the three placements: what is known, and where the window must go.
struct PlaceCase {
  const char* what;
  // Selects the function under test, and with it how an empty position is read: Corner ignores the
  // field, Dot takes empty as no saved place, and Beside needs a value.
  enum { Beside, Corner, Dot } kind;
  std::vector<Monitor> monitors;
  PhysicalSize size;                         // panel or dot
  std::optional<PhysicalPosition> position;  // the dot's place (Beside) or its saved place (Dot)
  PhysicalPosition expected;
};

TEST(Placement, Table) {
  // Converted to a signed 32-bit number this size would become -1, so the rows using it fail if
  // the arithmetic is done in 32 bits.
  const uint32_t huge = UINT32_MAX;
  // Rows with several monitors separate the desktop box, which spans them all, from the monitors
  // themselves. A place can lie inside the box and still be on no monitor: with 1920x1080 monitors
  // at 0,0 and 1920,1080, a dot at 100,1500 is in the box but below the first monitor, so it moves
  // up to 1080 - 72 = 1008.
  const std::vector<PlaceCase> cases = {
      {"panel beside the dot, pushed up from the bottom",
       PlaceCase::Beside,
       kOneFullHd,
       {430, 620},
       {{1000, 500}},
       {1056, 452}},
      {"panel beside a dot near the top-right corner",
       PlaceCase::Beside,
       kOneFullHd,
       {430, 620},
       {{1800, 20}},
       {1482, 8}},
      {"panel larger than the desktop, dot in the middle",
       PlaceCase::Beside,
       kOneFullHd,
       {2000, 1200},
       {{500, 500}},
       {8, 8}},
      {"panel larger than the desktop, dot far outside",
       PlaceCase::Beside,
       kOneFullHd,
       {2000, 1200},
       {{-5000, 9000}},
       {8, 8}},
      {"panel of the largest size does not wrap around",
       PlaceCase::Beside,
       kOneFullHd,
       {huge, huge},
       {{1000, 500}},
       {8, 8}},
      {"dot off: the corner of a larger desktop",
       PlaceCase::Corner,
       {monitor(0, 0, 2560, 1440)},
       {430, 620},
       std::nullopt,
       {2106, 756}},
      {"dot off, no monitors: the fallback desktop", PlaceCase::Corner, {}, {430, 620}, std::nullopt, {1466, 396}},
      {"dot off, panel larger than the desktop: kept inside",
       PlaceCase::Corner,
       kOneFullHd,
       {2000, 1200},
       std::nullopt,
       {8, 8}},
      {"dot off, panel of the largest size", PlaceCase::Corner, kOneFullHd, {huge, huge}, std::nullopt, {8, 8}},
      {"saved dot far outside a two-monitor desktop",
       PlaceCase::Dot,
       {monitor(-1920, 0, 1920, 1080), monitor(0, 0, 1920, 1080)},
       {72, 72},
       {{-300, 5000}},
       {-300, 1008}},
      {"no saved place: the default corner place", PlaceCase::Dot, kOneFullHd, {72, 72}, std::nullopt, {1788, 912}},
      {"saved dot kept inside with its real size", PlaceCase::Dot, kOneFullHd, {80, 90}, {{5000, 5000}}, {1840, 990}},
      {"desktop narrower than the dot: left and top edge",
       PlaceCase::Dot,
       {monitor(10, 20, 50, 40)},
       {72, 72},
       {{300, 300}},
       {10, 20}},
      {"saved dot in a gap of the desktop box goes to the nearest monitor",
       PlaceCase::Dot,
       {monitor(0, 0, 1920, 1080), monitor(1920, 1080, 1920, 1080)},
       {72, 72},
       {{100, 1500}},
       {100, 1008}},
      {"saved dot below a short monitor goes onto it",
       PlaceCase::Dot,
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 720)},
       {72, 72},
       {{3000, 1000}},
       {3000, 648}},
      {"a dot touching a monitor's right edge is not on it",
       PlaceCase::Dot,
       {monitor(0, 0, 1000, 1080), monitor(1072, 0, 1000, 1080)},
       {72, 72},
       {{1000, 500}},
       {928, 500}},
      {"a dot overlapping a monitor by one pixel stays",
       PlaceCase::Dot,
       {monitor(0, 0, 1000, 1080), monitor(1072, 0, 1000, 1080)},
       {72, 72},
       {{999, 500}},
       {999, 500}},
      {"default place in a gap goes to the nearest monitor",
       PlaceCase::Dot,
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 300)},
       {72, 72},
       std::nullopt,
       {3068, 228}},
      {"dot-off corner in a gap goes onto the nearest monitor",
       PlaceCase::Corner,
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 300)},
       {430, 620},
       std::nullopt,
       {2746, 8}},
      {"panel beside a dot stays when it reaches a monitor",
       PlaceCase::Beside,
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 720)},
       {430, 620},
       {{3000, 600}},
       {2762, 452}},
      {"monitors without a size move nothing",
       PlaceCase::Dot,
       {monitor(0, 0, 0, 0), monitor(5000, 5000, 0, 0)},
       {72, 72},
       {{100, 100}},
       {100, 100}},
      {"desktop at the far end of the coordinate range",
       PlaceCase::Corner,
       {monitor(INT32_MAX - 1000, INT32_MAX - 1000, 1000, 1000)},
       {430, 620},
       std::nullopt,
       {INT32_MAX - 454, INT32_MAX - 684}},
  };
  for (const auto& c : cases) {
    // An empty monitor list becomes the fallback desktop here, while the functions below still
    // receive the empty list itself.
    const DesktopBox desktop = placement::desktop_or_fallback(c.monitors);
    PhysicalPosition got;
    switch (c.kind) {
      // The panel keeps 8 pixels from the desktop's edges. For a dot at 1000,500 the lowest top
      // edge is 1080 - 620 - 8 = 452, which replaces a place further down; for a dot at 1800,20
      // the rightmost left edge is 1920 - 430 - 8 = 1482. A panel too large for both margins goes
      // to 8,8, so its top left stays visible.
      case PlaceCase::Beside:
        // The position is dereferenced unchecked, so a Beside row without one would be undefined
        // behaviour.
        got = placement::panel_beside_dot(*c.position, c.size, desktop, c.monitors);
        break;
      // The corner place leaves 24 pixels at the right and 64 at the bottom: on 2560x1440 that is
      // 2560 - 430 - 24 = 2106 and 1440 - 620 - 64 = 756.
      case PlaceCase::Corner:
        got = placement::panel_in_corner(c.size, desktop, c.monitors);
        break;
      // A saved dot may touch the desktop's edge, so its limit on 1920x1080 is 1848,1008 at 72
      // pixels. The default place leaves 60 pixels at the right and 96 at the bottom, giving
      // 1788,912.
      case PlaceCase::Dot:
        got = placement::dot_place(c.position, c.size, desktop, c.monitors);
        break;
    }
    EXPECT_EQ(got, c.expected) << c.what << ": got " << got.x << "," << got.y;
  }
}

// The monitors the routines see; none makes them use the fallback desktop.
class FakeScreen : public capture::ScreenSource {
 public:
  std::vector<Monitor> list;
  // Makes monitors() return an error, which is a different case from succeeding with an empty
  // list.
  bool fails = false;
  Result<std::vector<Monitor>> monitors() override {
    if (fails) return error("display gone");
    return list;
  }
  Result<capture::RgbaImage> copy_rect(int32_t, int32_t, uint32_t, uint32_t) override { return error("unused"); }
};

// Starts each test with one 1920x1080 monitor, a 430x620 panel, a 72x72 dot and no state written
// by the fixture.
class PlacementRoutines : public ::testing::Test {
 protected:
  PlacementRoutines() : app_(testing::FakeApp::with_standard_windows()), screen_(std::make_shared<FakeScreen>()) {
    screen_->list = kOneFullHd;
    // Registered under the interface type, while the fixture keeps its own pointer so that a test
    // can change the monitors afterwards.
    app_->manage<capture::ScreenSource>(screen_);
    panel().size = {430, 620};
    dot().size = {72, 72};
  }
  // Looks the window up on each call, so at() throws once a test has erased it.
  testing::FakeWindow& panel() { return *app_->windows.at("panel"); }
  testing::FakeWindow& dot() { return *app_->windows.at("dot"); }
  std::vector<std::string> journal() { return app_->journal->entries(); }
  void state(const std::string& json) { home_.write_state(json); }

  // Declared before the application, so the temporary config home is set up first and removed
  // last.
  testing::TempConfigHome home_;
  std::unique_ptr<testing::FakeApp> app_;
  std::shared_ptr<FakeScreen> screen_;
};

TEST_F(PlacementRoutines, PanelGoesBesideTheDotThenShowsAndFocuses) {
  state(R"({"dot_enabled":true})");
  // The state holds no dot_position, so the expected 1056,452 has to come from where the dot
  // window is now.
  dot().position = {1000, 500};
  open_quick_panel(*app_);
  EXPECT_THAT(journal(),
              ElementsAre("panel.set_position 1056,452", "panel.show", "panel.unminimize", "panel.set_focus"));
}

TEST_F(PlacementRoutines, PanelGoesToTheCornerWhenTheDotIsOffOrTheFileUnreadable) {
  screen_->list = {monitor(0, 0, 2560, 1440)};
  open_quick_panel(*app_);  // no file at all
  // The closing brace is left out on purpose: the text says true, but a file that does not parse
  // counts as the dot being off.
  state(R"({"dot_enabled":true)");
  open_quick_panel(*app_);
  EXPECT_THAT(journal(),
              ElementsAre("panel.set_position 2106,756", "panel.show", "panel.unminimize", "panel.set_focus",
                          "panel.set_position 2106,756", "panel.show", "panel.unminimize", "panel.set_focus"));
}

TEST_F(PlacementRoutines, NoMonitorsMeansTheFallbackDesktop) {
  screen_->fails = true;
  open_quick_panel(*app_);
  screen_->fails = false;
  screen_->list.clear();
  open_quick_panel(*app_);
  auto entries = journal();
  // One entry comes from the failed query and one from the empty list; both end in 1920 - 430 - 24
  // = 1466 and 1080 - 620 - 64 = 396.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "panel.set_position 1466,396"), 2);
}

TEST_F(PlacementRoutines, PanelOpensWhereItWasWhenItCannotBePlaced) {
  state(R"({"dot_enabled":true})");
  // The panel does not fall back to the corner in this case; it is shown without any set_position.
  app_->windows.erase("dot");  // switched on, but the dot window is gone
  open_quick_panel(*app_);
  EXPECT_THAT(journal(), ElementsAre("panel.show", "panel.unminimize", "panel.set_focus"));

  app_->journal->clear();
  state(R"({"dot_enabled":false})");
  // Without its size the panel cannot be placed, and the failing show must not stop the two steps
  // after it.
  panel().failing = {"outer_size", "show"};
  open_quick_panel(*app_);  // every step is still tried
  EXPECT_THAT(journal(), ElementsAre("panel.show (failed)", "panel.unminimize", "panel.set_focus"));
}

TEST_F(PlacementRoutines, NoPanelWindowDoesNothing) {
  app_->windows.erase("panel");
  open_quick_panel(*app_);
  EXPECT_TRUE(journal().empty());
}

// Reports the main thread as the one that made it, and notes each hop onto it.
class ThreadedApp : public testing::FakeApp {
 public:
  std::thread::id main = std::this_thread::get_id();
  bool on_main_thread() const override { return std::this_thread::get_id() == main; }
  // Notes the hop before running the task, so it comes ahead of the window calls in the journal.
  void run_on_main_sync(const std::function<void()>& task) override {
    journal->add("run_on_main_sync");
    FakeApp::run_on_main_sync(task);
  }
};

// The single hop shows that the whole sequence runs as one task on the main thread, not one hop
// per window call. No screen source is registered, which also leads to the fallback desktop.
TEST(PlacementThreads, AWorkerThreadPlacesThePanelThroughTheMainThread) {
  testing::TempConfigHome home;
  ThreadedApp app;
  app.add_window("panel")->size = {430, 620};
  std::thread([&] { open_quick_panel(app); }).join();
  EXPECT_THAT(app.journal->entries(), ElementsAre("run_on_main_sync", "panel.set_position 1466,396", "panel.show",
                                                  "panel.unminimize", "panel.set_focus"));
}

TEST_F(PlacementRoutines, DotGoesToItsSavedPlaceKeptInsideTheDesktop) {
  screen_->list = {monitor(-1920, 0, 1920, 1080), monitor(0, 0, 1920, 1080)};
  state(R"({"dot_position":{"x":-300,"y":5000},"dot_enabled":true})");
  place_dot(*app_);
  // Leaves out dot_position, so the second call uses the default place.
  state(R"({"dot_enabled":true})");
  place_dot(*app_);
  EXPECT_THAT(journal(), ElementsAre("dot.set_position -300,1008", "dot.set_position 1788,912"));
}

TEST_F(PlacementRoutines, ADotWhoseSizeCannotBeReadCountsAsSeventyTwo) {
  state(R"({"dot_position":{"x":5000,"y":5000}})");
  // With 72 assumed for both sides, the far-off saved place is pulled back to 1920 - 72 = 1848 and
  // 1080 - 72 = 1008.
  dot().failing = {"outer_size"};
  place_dot(*app_);
  EXPECT_THAT(journal(), ElementsAre("dot.set_position 1848,1008"));
}

TEST_F(PlacementRoutines, SwitchingOnStoresPlacesShowsAndBroadcasts) {
  state(R"({"dot_position":{"x":100,"y":200,"monitor":3,"scale":1.5},"dot_enabled":false})");
  ASSERT_TRUE(apply_dot_enabled(*app_, true).ok());
  // Shown only: switching the dot on never takes the focus.
  EXPECT_THAT(journal(), ElementsAre("dot.set_position 100,200", "dot.show", "emit nimra://dot-enabled true"));
  // Only the switch changes: the monitor and scale stored with the position survive the rewrite.
  EXPECT_EQ(state::load_state(*app_), (state::NimraState{state::DotPosition{100, 200, 3, 1.5}, true}));
}

TEST_F(PlacementRoutines, SwitchingOffStoresHidesAndBroadcasts) {
  state(R"({"dot_position":{"x":100,"y":200},"dot_enabled":true})");
  ASSERT_TRUE(apply_dot_enabled(*app_, false).ok());
  EXPECT_THAT(journal(), ElementsAre("dot.hide", "emit nimra://dot-enabled false"));
  // A saved position without monitor and scale loads with zero for both.
  EXPECT_EQ(state::load_state(*app_), (state::NimraState{state::DotPosition{100, 200, 0, 0.0}, false}));
}

TEST_F(PlacementRoutines, SwitchingWithoutADotWindowStillStoresAndBroadcasts) {
  app_->windows.erase("dot");
  ASSERT_TRUE(apply_dot_enabled(*app_, true).ok());
  EXPECT_THAT(journal(), ElementsAre("emit nimra://dot-enabled true"));
  EXPECT_TRUE(state::load_state(*app_).dot_enabled);
}

TEST_F(PlacementRoutines, AFailedSaveIsAnsweredButTheSwitchStillActs) {
  // The save cannot replace a folder, and no saved place can be read either, so the dot appears at
  // its default 1788,912.
  std::filesystem::create_directories(home_.state_file());  // a folder where the file should be
  auto saved = apply_dot_enabled(*app_, true);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "could not write state: Is a directory");
  EXPECT_THAT(journal(), ElementsAre("dot.set_position 1788,912", "dot.show", "emit nimra://dot-enabled true"));

  app_->emit_fails = true;  // a failed broadcast is not the save's outcome
  // The folder is empty, so remove() can delete it and the next save has a free path.
  std::filesystem::remove(home_.state_file());
  EXPECT_TRUE(apply_dot_enabled(*app_, false).ok());
}

}  // namespace
}  // namespace nimra::windows
