#include "hotkeys/look_action.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "capture/record_writers.h"
#include "fake_app.h"
#include "fake_screen.h"
#include "fake_windows.h"
#include "recording_notifier.h"
#include "temp_config_home.h"

namespace nimra::hotkeys {

using namespace nimra::capture;  // the look action is made of the capture module's pieces
namespace {

using testing::FakeApp;
using testing::FakeScreenSource;
using testing::FakeWindowSource;

constexpr const char* kLook = "nimra://look";

// The shell's world for one press: the four windows, an editor in front on a 1920 x 1080
// screen, the chat window shown but not focused, the dot switch off (no state file).
struct Press {
  testing::TempConfigHome home;
  std::unique_ptr<FakeApp> app = FakeApp::with_standard_windows();
  std::shared_ptr<FakeWindowSource> windows = std::make_shared<FakeWindowSource>();
  std::shared_ptr<FakeScreenSource> screen = std::make_shared<FakeScreenSource>();

  // The sources are shared with the app and kept here too, so a test can still change what they
  // report after the app has them. The foreground value 7 is the id the editor was added under.
  Press() {
    screen->monitor_table = {{"screen", 0, 0, 1920, 1080, true}};
    auto editor = windows->add(7, "report.odt - Writer", 4242);
    editor->frame_value = WindowFrame{300, 200, 400, 300};
    editor->name_value = "Writer";
    editor->paint(20, 40, 60);
    windows->foreground = 7;
    app->manage<WindowSource>(windows);
    app->manage<ScreenSource>(screen);
    app->windows["chat"]->visible = true;
    app->windows["panel"]->size = {430, 620};
  }

  std::vector<std::string> journal() const { return app->journal->entries(); }
  std::vector<std::string> looks() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app->events) {
      if (name == kLook) out.push_back(payload);
    }
    return out;
  }
  // Where in the journal an entry first appears (the journal's size when it does not).
  size_t at(const std::string& entry) const {
    const auto j = journal();
    return static_cast<size_t>(std::find(j.begin(), j.end(), entry) - j.begin());
  }
  bool panel_opened() const { return at("panel.show") < journal().size(); }
};

TEST(LookAction, BroadcastsTheWindowsPictureThenOpensThePanelInTheCorner) {
  Press p;
  run_look_action(*p.app);

  const auto looks = p.looks();
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_NE(looks[0].find(R"("region":{"x":300,"y":200,"width":400,"height":300,"monitor":0})"), std::string::npos)
      << looks[0];
  EXPECT_NE(looks[0].find(R"("application":"Writer","window_title":"report.odt - Writer","error":"")"),
            std::string::npos)
      << looks[0];
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(looks[0].rfind(R"({"image":"iVBORw0KGgo)", 0), 0u) << "a PNG picture, base64, first";
  EXPECT_NE(looks[0].find(R"(","region":{)"), std::string::npos) << "compact JSON";

  // The switch is off: the desktop's bottom-right corner, then show, unminimize, focus; all
  // after the broadcast.
  const size_t broadcast = p.at("emit nimra://look " + looks[0]);
  ASSERT_LT(broadcast, p.journal().size());
  // The panel is 430 x 620, so 1920 - 430 = 1490 and 1080 - 620 = 460 would touch both edges; the
  // expected place leaves 24 free on the right and 64 at the bottom.
  const size_t placed = p.at("panel.set_position 1466,396");
  EXPECT_LT(broadcast, placed);
  EXPECT_LT(placed, p.at("panel.show"));
  EXPECT_LT(p.at("panel.show"), p.at("panel.unminimize"));
  EXPECT_LT(p.at("panel.unminimize"), p.at("panel.set_focus"));
  // at() gives the journal's size for a missing entry, so this last bound proves that the whole
  // chain of entries was really found.
  EXPECT_LT(p.at("panel.set_focus"), p.journal().size());
}

TEST(LookAction, ThePanelsPageIsHandedThePictureBeforeTheOtherPages) {
  Press p;
  run_look_action(*p.app);
  EXPECT_EQ(p.app->handed_first, (std::vector<std::string>{"nimra://look panel"}));
  // Handing the picture to the panel first must not show up as a second event.
  EXPECT_EQ(p.looks().size(), 1u);
}

// The panel stays shut when the chat window has the focus or an overlay is visible. A chat window
// that is merely shown, or an overlay that merely exists, does not hold it back. The look is
// broadcast in each case.
TEST(LookAction, WhetherThePanelOpensFollowsTheChatWindowsFocus) {
  struct Case {
    const char* what;
    void (*arrange)(FakeApp&);
    bool panel;
  };
  const Case cases[] = {
      {"chat focused", [](FakeApp& app) { app.windows["chat"]->focused = true; }, false},
      {"chat shown without focus", [](FakeApp&) {}, true},
      {"chat hidden", [](FakeApp& app) { app.windows["chat"]->visible = false; }, true},
      {"no chat window", [](FakeApp& app) { app.windows.erase("chat"); }, true},
      {"a selection overlay on screen", [](FakeApp& app) { app.add_window("overlay")->visible = true; }, false},
      {"an overlay made ahead, not shown", [](FakeApp& app) { app.add_window("overlay")->visible = false; }, true},
      {"chat's focus cannot be read",
       [](FakeApp& app) {
         // Set to true so that the failed read decides the case: the stored value alone would keep
         // the panel shut. A focus that cannot be read counts as no focus.
         app.windows["chat"]->focused = true;
         app.windows["chat"]->failing.insert("is_focused");
       },
       true},
  };
  for (const auto& c : cases) {
    Press p;
    c.arrange(*p.app);
    run_look_action(*p.app);
    EXPECT_EQ(p.looks().size(), 1u) << c.what;
    EXPECT_EQ(p.panel_opened(), c.panel) << c.what;
  }
}

TEST(LookAction, AFailedCaptureIsBroadcastWithItsErrorAndStillOpensThePanel) {
  Press p;
  p.windows->list_error = "the window list is gone";
  run_look_action(*p.app);
  const auto looks = p.looks();
  ASSERT_EQ(looks.size(), 1u);
  // Compared whole: a failure keeps the same fields as a success, with empty texts and zero
  // numbers.
  EXPECT_EQ(looks[0],
            R"({"image":"","region":{"x":0,"y":0,"width":0,"height":0,"monitor":0},)"
            R"("application":"","window_title":"","error":"could not list windows: the window list is gone"})");
  EXPECT_TRUE(p.panel_opened());
}

// The look hotkey's failure reaches the pages, which only log it: the user is told, once.
TEST(LookAction, AFailedLookIsToldInOneNotificationWithItsText) {
  Press p;
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  p.app->manage<fw::Notifier>(notifier);
  p.windows->list_error = "the window list is gone";
  run_look_action(*p.app);
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(notifier->shown(),
            (Shown{{"Nimra could not look at the screen", "could not list windows: the window list is gone"}}));

  // The count below covers both runs, so it stays 1 only if the second look adds nothing.
  p.windows->list_error.reset();  // a look that works tells nothing
  run_look_action(*p.app);
  EXPECT_EQ(notifier->shown().size(), 1u);
}

TEST(LookAction, WithoutCaptureSourcesTheErrorStillGoesOut) {
  Press p;
  // This app replaces the one the constructor filled. The sources still exist in the fixture, but
  // the action cannot find them through the new app.
  p.app = FakeApp::with_standard_windows();  // nothing under management
  run_look_action(*p.app);
  const auto looks = p.looks();
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(looks[0].find(R"({"image":"",)"), 0u) << looks[0];
  EXPECT_EQ(looks[0].find(R"("error":"")"), std::string::npos) << "the payload says why: " << looks[0];
  EXPECT_TRUE(p.panel_opened());
}

TEST(LookAction, AFailedBroadcastDoesNotKeepThePanelShut) {
  Press p;
  p.app->emit_fails = true;
  run_look_action(*p.app);
  EXPECT_TRUE(p.looks().empty());
  EXPECT_TRUE(p.panel_opened());
}

TEST(LookAction, NoPanelWindowMeansNothingIsOpened) {
  Press p;
  p.app->windows.erase("panel");
  run_look_action(*p.app);
  EXPECT_EQ(p.looks().size(), 1u);
  // The journal must hold no call on the panel at all, not just no show.
  for (const auto& entry : p.journal()) EXPECT_EQ(entry.rfind("panel.", 0), std::string::npos) << entry;
}

TEST(LookAction, ACaptureThatThrowsIsReportedLikeAFailedOneAndStaysOnItsThread) {
  Press p;
  // This throws where list_error reports an error, so the text gets another prefix: "could not
  // capture the active window" instead of "could not list windows".
  p.windows->on_list = [] { throw std::runtime_error("the X connection broke"); };
  // On a thread of its own, as the hotkey runs it: an escaping exception would end the test
  // program through std::terminate.
  std::thread([&] { run_look_action(*p.app); }).join();
  const auto looks = p.looks();
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_NE(looks[0].find(R"("error":"could not capture the active window: the X connection broke"})"),
            std::string::npos)
      << looks[0];
  EXPECT_TRUE(p.panel_opened());
}

TEST(LookAction, TwoPressesSideBySideEachBroadcastAndOpen) {
  Press p;
  std::thread first([&] { run_look_action(*p.app); });
  std::thread second([&] { run_look_action(*p.app); });
  first.join();
  second.join();
  // Read after both joins, when neither press is still writing. The payloads match because both
  // presses see the same fixture; which one came first is left open.
  const auto looks = p.looks();
  ASSERT_EQ(looks.size(), 2u);
  EXPECT_EQ(looks[0], looks[1]);
  const auto j = p.journal();
  EXPECT_EQ(std::count(j.begin(), j.end(), "panel.show"), 2);
}

}  // namespace
}  // namespace nimra::hotkeys
