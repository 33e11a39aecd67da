// The broadcast helpers: the name check and the exact payload bytes every page receives.
#include "events/shell_events.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace nimra::events {
namespace {

using testing::FakeApp;

TEST(ShellEvents, TheSixNamesPassTheCheckAndOthersDoNot) {
  for (auto name : {kHotkey, kVoice, kRoute, kDotEnabled, kSelection, kLook}) {
    EXPECT_TRUE(valid_event_name(name)) << name;
    EXPECT_TRUE(name.starts_with("nimra://")) << name;
  }
  // Each name is empty or has a character outside the allowed set: a space, a question mark, a
  // non-ASCII letter, a dot, a newline or a quote.
  for (const char* name : {"", "nimra://hot key", "nimra://route?x", "nimra://caf\xc3\xa9", "nimra://a.b",
                           "nimra://a\n", "nimra://\"", "nimra://a'b"}) {
    EXPECT_FALSE(valid_event_name(name)) << name;
  }
  EXPECT_TRUE(valid_event_name("A-z_0:9/"));
}

TEST(ShellEvents, PayloadsAreCompactJson) {
  FakeApp app;
  ASSERT_TRUE(emit_string(app, kHotkey, "kill").ok());
  // The quote, backslash and control characters must come out escaped, while </script> passes
  // through unchanged.
  ASSERT_TRUE(emit_string(app, kRoute, "a\"b\\c\n\x01</script>").ok());
  ASSERT_TRUE(emit_string(app, kRoute, "caf\xc3\xa9 \xff").ok());  // invalid UTF-8 is replaced, not thrown
  ASSERT_TRUE(emit_bool(app, kDotEnabled, true).ok());
  ASSERT_TRUE(emit_bool(app, kDotEnabled, false).ok());
  // emit_json sends text that is already JSON as it stands; emit_string would have quoted it.
  ASSERT_TRUE(emit_json(app, kSelection, R"({"image":""})").ok());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"nimra://hotkey", "\"kill\""},
      {"nimra://route", "\"a\\\"b\\\\c\\n\\u0001</script>\""},
      {"nimra://route", "\"caf\xc3\xa9 \xef\xbf\xbd\""},
      {"nimra://dot-enabled", "true"},
      {"nimra://dot-enabled", "false"},
      {"nimra://selection", R"({"image":""})"},
  };
  EXPECT_EQ(app.events, expected);
}

TEST(ShellEvents, ABadNameSendsNothingAndAFailedBroadcastIsReported) {
  FakeApp app;
  // The space makes the name invalid, and the check comes before the broadcast, so the app has
  // recorded no event.
  auto refused = emit_string(app, "nimra://no such", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(app.events.empty());
  // The name is valid this time, so the error can only come from the app's own broadcast and has
  // to reach the caller.
  app.emit_fails = true;
  EXPECT_FALSE(emit_bool(app, kDotEnabled, true).ok());
}

}  // namespace
}  // namespace nimra::events
