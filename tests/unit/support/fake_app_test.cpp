// The fake itself must behave like the framework where the shell relies on it.
#include "fake_app.h"

#include <gtest/gtest.h>

namespace nimra::testing {
namespace {

TEST(FakeApp, JournalsWindowEffectsAndPreventsCloses) {
  auto app = FakeApp::with_standard_windows();
  auto panel = app->windows["panel"];
  panel->on_event([](const fw::WindowEvent& e) {
    if (e.kind == fw::WindowEvent::Kind::CloseRequested) e.prevent_close();
  }).ok();
  // deliver() answers whether the handler prevented the close, so the close request gives true and
  // the move, which the handler lets pass, gives false.
  EXPECT_TRUE(panel->deliver({fw::WindowEvent::Kind::CloseRequested, {}, {}, {}}));
  EXPECT_FALSE(panel->deliver({fw::WindowEvent::Kind::Moved, {1, 2}, {}, {}}));
  ASSERT_TRUE(app->window("chat")->show().ok());
  // An operation named in failing returns an error but is still journalled, with " (failed)" after
  // it.
  app->windows["dot"]->failing.insert("show");
  EXPECT_FALSE(app->window("dot")->show().ok());
  EXPECT_EQ(app->journal->entries(), (std::vector<std::string>{"chat.show", "dot.show (failed)"}));
  // Setting the flag is enough for window() to answer null; the test erases nothing from the map.
  app->windows["dot"]->destroyed = true;
  EXPECT_EQ(app->window("dot"), nullptr);
}

}  // namespace
}  // namespace nimra::testing
