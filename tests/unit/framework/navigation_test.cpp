/*
 * Checks the rule that decides what happens when a page wants to go somewhere: stay in the window,
 * open in the default handler, save as a download, or nothing. Each case builds a
 * NavigationRequest through one of two helpers, one for clicked links and one for everything else,
 * and compares the verdict of decide_navigation. A separate test pins down which addresses count
 * as the application's own pages. The decisions depend on the request alone, so the cases share no
 * state and can stand in any order.
 */
#include "framework/navigation.h"

#include <gtest/gtest.h>

namespace nimra::fw {
namespace {

using K = NavigationKind;
using C = NavigationCause;
using V = NavigationVerdict;

// One row of the policy table; what is printed when the row fails, so keep it distinct.
struct Case {
  const char* what;
  NavigationRequest request;
  V verdict;
};

// A clicked link. The defaults describe a plain click with the primary button and a real user
// gesture, so a row names only what differs. The flags are positional: to set meta, a row must
// also spell out ctrl, shift and alt.
NavigationRequest link(K kind, const char* uri, unsigned button = 1, bool ctrl = false, bool shift = false,
                       bool alt = false, bool meta = false, bool gesture = true) {
  // Aggregate initialisation, so the values must stay in the order in which NavigationRequest
  // declares its fields. Several neighbours are bools, and swapping them would still compile.
  return {kind, C::LinkClicked, uri, button, ctrl, shift, alt, meta, gesture};
}

// A navigation that is not a clicked link, such as a load, a reload, a form or a script. It has
// button 0, no modifiers and no user gesture, so an outside address given here tests that such
// requests are dropped.
NavigationRequest other(K kind, const char* uri, C cause = C::Other) {
  return {kind, cause, uri, 0, false, false, false, false, false};
}

TEST(Navigation, ThePolicyAsATable) {
  // To leave for the default handler, a request must pass several conditions at once: a clicked
  // link with a gesture, button 0 or 1, no Alt or Meta, an accepted scheme with a well-formed
  // address, and either a new window or Ctrl or Shift. Most Drop rows for the web break just one
  // of these. For example, https with a plain click in the same window fails only the last. Own
  // pages need none of this, but they must stay in the same window.
  const Case cases[] = {
      // Our own pages move freely inside their window, never into a new one.
      {"start page", other(K::SameWindow, "app://localhost/index.html#/chat"), V::Allow},
      {"reload", other(K::SameWindow, "app://localhost/index.html#/dot", C::Reload), V::Allow},
      {"own link", link(K::SameWindow, "app://localhost/index.html#/tasks"), V::Allow},
      {"own link, Ctrl", link(K::SameWindow, "app://localhost/index.html#/tasks", 1, true), V::Allow},
      {"own link, new window", link(K::NewWindow, "app://localhost/index.html"), V::Drop},
      {"look-alike host", other(K::SameWindow, "app://localhost.example/index.html"), V::Drop},
      {"other host", other(K::SameWindow, "app://elsewhere/index.html"), V::Drop},
      {"port", other(K::SameWindow, "app://localhost:8080/index.html"), V::Drop},
      // A link the user opens in a new window goes to the default handler: http, https, mailto, tel.
      {"https, new window", link(K::NewWindow, "https://example.com/keys"), V::OpenExternally},
      {"http, new window", link(K::NewWindow, "http://example.com/"), V::OpenExternally},
      {"mailto, new window", link(K::NewWindow, "mailto:help@example.com"), V::OpenExternally},
      {"tel, new window", link(K::NewWindow, "tel:+15551234"), V::OpenExternally},
      {"https, Ctrl", link(K::SameWindow, "https://example.com/", 1, true), V::OpenExternally},
      {"https, Shift", link(K::SameWindow, "https://example.com/", 1, false, true), V::OpenExternally},
      {"HTTPS upper case", link(K::NewWindow, "HTTPS://example.com/"), V::OpenExternally},
      {"keyboard activation", link(K::NewWindow, "https://example.com/", 0), V::OpenExternally},
      // Everything else stays out, whatever the window.
      {"https, plain click", link(K::SameWindow, "https://example.com/"), V::Drop},
      {"https, Alt", link(K::NewWindow, "https://example.com/", 1, false, false, true), V::Drop},
      {"https, Meta", link(K::NewWindow, "https://example.com/", 1, false, false, false, true), V::Drop},
      {"https, middle button", link(K::NewWindow, "https://example.com/", 2), V::Drop},
      {"https, right button", link(K::NewWindow, "https://example.com/", 3), V::Drop},
      {"https, no user gesture", link(K::NewWindow, "https://example.com/", 1, false, false, false, false, false),
       V::Drop},
      {"window.open", other(K::NewWindow, "https://example.com/"), V::Drop},
      {"redirect or script", other(K::SameWindow, "https://example.com/"), V::Drop},
      {"form to the web", other(K::SameWindow, "https://example.com/", C::FormSubmitted), V::Drop},
      {"file, new window", link(K::NewWindow, "file:///etc/passwd"), V::Drop},
      {"dropped file", other(K::SameWindow, "file:///home/user/report.pdf"), V::Drop},
      {"javascript", link(K::NewWindow, "javascript:alert(1)"), V::Drop},
      {"data", link(K::NewWindow, "data:text/html,hi"), V::Drop},
      {"ftp", link(K::NewWindow, "ftp://example.com/"), V::Drop},
      {"custom scheme", link(K::NewWindow, "steam://run/1"), V::Drop},
      {"about:blank", other(K::SameWindow, "about:blank"), V::Drop},
      {"https without host", link(K::NewWindow, "https:///path"), V::Drop},
      {"blank in address", link(K::NewWindow, "https://example.com/a b"), V::Drop},
      {"control character", link(K::NewWindow, "https://example.com/\n"), V::Drop},
      {"empty mailto", link(K::NewWindow, "mailto:"), V::Drop},
      // A file our own page made is saved through the save dialog, on the user's action only.
      {"own blob, user's click", link(K::SameWindow, "blob:app://localhost/6f1c"), V::Download},
      {"own blob, from a script", other(K::SameWindow, "blob:app://localhost/6f1c"), V::Drop},
      {"own blob, new window", link(K::NewWindow, "blob:app://localhost/6f1c"), V::Drop},
      {"foreign blob", link(K::SameWindow, "blob:https://example.com/6f1c"), V::Drop},
      {"look-alike blob", link(K::SameWindow, "blob:app://localhost.example/6f1c"), V::Drop},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists every row that a policy change
  // affects.
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.request), c.verdict) << c.what;
}

TEST(Navigation, OwnPagesAreTheAppOriginExactly) {
  EXPECT_TRUE(is_own_page("app://localhost/index.html"));
  EXPECT_TRUE(is_own_page("app://localhost/"));
  // The bare origin is refused too, since the closing slash is part of what must match.
  EXPECT_FALSE(is_own_page("app://localhost"));
  EXPECT_FALSE(is_own_page("app://localhostx/"));
  // User information before the host makes this a different address, although the host itself is
  // the same.
  EXPECT_FALSE(is_own_page("app://user@localhost/"));
  EXPECT_FALSE(is_own_page("http://localhost/"));
  EXPECT_FALSE(is_own_page(""));
}

}  // namespace
}  // namespace nimra::fw
