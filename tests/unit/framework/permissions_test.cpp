/*
 * Checks the permission table that decides which page windows may call which framework commands.
 * The first three tests share one table, parsed once from the compiled-in JSON, and pin its
 * commands, its grants and the answers it gives for a command, window label and page origin. The
 * remaining tests need no shared table: they exercise label patterns, the parser's refusals of bad
 * JSON, and the wording sent back when a call is refused.
 */
#include "framework/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/compiled.h"

namespace nimra::fw {
namespace {

const PermissionTable& table() {
  // A function-local static, so the JSON is parsed on first use and each later call in this test
  // process gets the same table.
  static const PermissionTable t = [] {
    auto parsed = PermissionTable::parse(config::permissions_json());
    // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not compile
    // in a lambda that returns a table.
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return std::move(*parsed);
  }();
  return t;
}

// Pins the table's contents by count, so adding or dropping a command in the JSON fails here until
// the numbers are changed on purpose.
TEST(Permissions, TheCompiledInTableHasTheHundredAndFiveCommandsByFamily) {
  const auto commands = table().commands();
  ASSERT_EQ(commands.size(), 105u);
  std::map<std::string, int> families;
  for (const auto& c : commands) {
    std::string_view family, name;
    // Fills family and name from the command: "plugin:window|show" counts under "window". A
    // command that does not split ends the test, as its family could not be counted.
    ASSERT_TRUE(split_framework_command(c, family, name)) << c;
    ++families[std::string(family)];
  }
  // The family counts add up to the 105 above, so a new command changes both the total and one
  // family. A command swapped for another family's keeps the total but fails here.
  const std::map<std::string, int> expected = {{"app", 8},     {"event", 4},   {"image", 5},     {"menu", 22},
                                               {"path", 8},    {"process", 1}, {"resources", 1}, {"tray", 12},
                                               {"updater", 4}, {"webview", 5}, {"window", 35}};
  EXPECT_EQ(families, expected);
  // The parser refuses entries that are out of order, so the listing is expected to come back
  // sorted by the whole command text.
  EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
}

// Since each grant is required to be identical, a second one on a command gives no further rights;
// the count of fourteen only pins the data as it stands.
TEST(Permissions, EveryGrantIsTheSameLocalGrantToTheFiveWindowsAndFourteenCarryItTwice) {
  // Compared as a whole vector, so the order matters too: a grant listing the same five windows in
  // another order would fail.
  const std::vector<std::string> five = {"chat", "dashboard", "dot", "overlay", "panel"};
  int doubled = 0;
  for (const auto& c : table().commands()) {
    const auto* grants = table().grants(c);
    ASSERT_NE(grants, nullptr);
    // Counts exactly two: a command with three grants would not be counted, and the total of 14
    // would come out short if one of the fourteen gained a third.
    if (grants->size() == 2) ++doubled;
    for (const auto& g : *grants) {
      EXPECT_TRUE(g.local) << c;
      EXPECT_EQ(g.windows, five) << c;
      EXPECT_TRUE(g.webviews.empty()) << c;
    }
  }
  EXPECT_EQ(doubled, 14);
  for (const char* c :
       {"plugin:app|version", "plugin:event|listen", "plugin:window|inner_size", "plugin:window|outer_position"}) {
    EXPECT_EQ(table().grants(c)->size(), 2u) << c;
  }
}

// Each row goes through the same check: the command must have an entry, the label must be among
// its windows, and the page must be local. "plugin:event|listen" from "chat" passes as Local and
// fails as Remote; from "settings" it fails even as Local. A command the table does not hold is
// answered with false, not with an error.
TEST(Permissions, TheCheckAsATableOfCommandLabelAndOrigin) {
  struct Case {
    const char* command;
    const char* label;
    PageOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      // What the web application calls, from every window and the run-time overlay.
      {"plugin:event|listen", "chat", PageOrigin::Local, true},
      {"plugin:event|unlisten", "dashboard", PageOrigin::Local, true},
      {"plugin:event|listen", "overlay", PageOrigin::Local, true},
      {"plugin:window|start_dragging", "dot", PageOrigin::Local, true},
      {"plugin:window|start_dragging", "panel", PageOrigin::Local, true},
      {"plugin:updater|check", "chat", PageOrigin::Local, true},
      {"plugin:updater|download_and_install", "dashboard", PageOrigin::Local, true},
      {"plugin:process|restart", "chat", PageOrigin::Local, true},
      // Window changes beyond show, hide, close, focus, on-top and dragging are refused.
      {"plugin:window|show", "panel", PageOrigin::Local, true},
      {"plugin:window|set_always_on_top", "dot", PageOrigin::Local, true},
      {"plugin:window|set_size", "chat", PageOrigin::Local, false},
      {"plugin:window|set_position", "dot", PageOrigin::Local, false},
      {"plugin:window|minimize", "chat", PageOrigin::Local, false},
      {"plugin:window|maximize", "dashboard", PageOrigin::Local, false},
      // No exit; relaunch only.
      {"plugin:process|exit", "chat", PageOrigin::Local, false},
      // The facilities the shell drives itself have no entry at all.
      {"plugin:global-shortcut|register", "chat", PageOrigin::Local, false},
      {"plugin:notification|notify", "chat", PageOrigin::Local, false},
      {"plugin:shell|open", "chat", PageOrigin::Local, false},
      {"plugin:opener|open_url", "chat", PageOrigin::Local, false},
      {"plugin:autostart|enable", "dashboard", PageOrigin::Local, false},
      // Any other label gets nothing, not even subscriptions; nor does a remote page.
      {"plugin:event|listen", "settings", PageOrigin::Local, false},
      {"plugin:event|listen", "Chat", PageOrigin::Local, false},
      {"plugin:event|listen", "chat ", PageOrigin::Local, false},
      {"plugin:event|listen", "chat", PageOrigin::Remote, false},
      {"plugin:process|restart", "dot", PageOrigin::Remote, false},
      // Names are exact.
      {"plugin:event|listen ", "chat", PageOrigin::Local, false},
      {"plugin:Event|listen", "chat", PageOrigin::Local, false},
      {"event|listen", "chat", PageOrigin::Local, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table().allows(c.command, c.label, c.origin), c.allowed)
        << c.command << " from " << c.label << (c.origin == PageOrigin::Local ? " (local)" : " (remote)");
  }
}

// "*" stands for a run of characters and "?" for exactly one, and the pattern must use up the
// whole label. "a*b*c" fits "axxbyyc" with "xx" and "yy" in the stars, but "axxbyy" has no closing
// "c". "*l" fits "panel" but not "panels", where an "s" is left over.
TEST(Permissions, LabelPatternsMatchWholeLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"chat", "chat", true},  {"chat", "chats", false}, {"chat", "cha", false},     {"*", "anything", true},
      {"pan*", "panel", true}, {"pan*", "pa", false},    {"?ot", "dot", true},       {"?ot", "ot", false},
      {"*l", "panel", true},   {"*l", "panels", false},  {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
}

// One bad table per rule of the parser. The cause is looked for inside the error text, so the
// words around it may change freely.
TEST(Permissions, AMalformedTableIsRefusedWithItsCause) {
  struct Case {
    const char* json;
    const char* cause;
  };
  // The last two rows show that the order is strict: "plugin:window|show" before
  // "plugin:event|listen" is refused because "w" sorts after "e", and the same command twice is
  // refused as well. Two grants for one command therefore belong in that command's own list, not
  // in a second entry.
  const Case cases[] = {
      {"[]", "not a JSON object"},
      {R"({"grants": {}})", "no \"grants\" list"},
      {R"({"grants": [{"grants": []}]})", "has no command"},
      {R"({"grants": [{"command": "event|listen", "grants": [{"windows": ["chat"]}]}]})", "not a framework command"},
      {R"({"grants": [{"command": "plugin:event|listen", "grants": []}]})", "no grants"},
      {R"({"grants": [{"command": "plugin:event|listen", "grants": [{"windows": ["ch[at"]}]}]})", "window pattern"},
      {R"({"grants": [{"command": "plugin:event|listen", "grants": [{"windows": [""]}]}]})", "empty window pattern"},
      {R"({"grants": [{"command": "plugin:event|listen", "grants": [{"local": "yes"}]}]})", "\"local\""},
      {R"({"grants": [{"command": "plugin:window|show", "grants": [{"windows": ["a"]}]},
                      {"command": "plugin:event|listen", "grants": [{"windows": ["a"]}]}]})",
       "out of order"},
      {R"({"grants": [{"command": "plugin:event|listen", "grants": [{"windows": ["a"]}]},
                      {"command": "plugin:event|listen", "grants": [{"windows": ["a"]}]}]})",
       "out of order or repeated"},
  };
  for (const auto& c : cases) {
    auto parsed = PermissionTable::parse(c.json);
    // Must stop the test on a table that parsed, since the next line reads the error.
    ASSERT_FALSE(parsed.ok()) << c.json;
    EXPECT_NE(parsed.error().find(c.cause), std::string::npos) << parsed.error();
  }
}

// The local text names the window that asked; the remote one leaves the label out, as the page's
// origin alone is the reason.
TEST(Permissions, RefusalTextsNameTheCommandAsSent) {
  EXPECT_EQ(refusal_text("plugin:window|set_size", "chat", PageOrigin::Local),
            "plugin:window|set_size not allowed on window \"chat\"");
  EXPECT_EQ(refusal_text("plugin:event|listen", "chat", PageOrigin::Remote),
            "plugin:event|listen not allowed from a remote page");
}

}  // namespace
}  // namespace nimra::fw
