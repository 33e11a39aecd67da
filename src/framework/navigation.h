#pragma once

// Where a window may go. Every window shows our own pages at app://localhost and nothing else:
// a navigation anywhere else is dropped, except a link the user opens in a new window (a
// new-window target, or a click with Ctrl or Shift held) to a web, mail or phone address,
// which goes to the user's default handler instead, and a file that one of our own pages made
// (a blob: address of our origin) which the user saves through a save dialog.

#include <string>
#include <string_view>

namespace nimra::fw {

inline constexpr std::string_view kOwnOrigin = "app://localhost";

enum class NavigationKind { SameWindow, NewWindow };
enum class NavigationCause { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationRequest {
  NavigationKind kind = NavigationKind::SameWindow;
  NavigationCause cause = NavigationCause::Other;
  std::string uri;
  unsigned mouse_button = 0;  // 0 none (keyboard, script), 1 primary, 2 middle, 3 secondary
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool user_gesture = false;
};

enum class NavigationVerdict { Allow, Drop, OpenExternally, Download };

NavigationVerdict decide_navigation(const NavigationRequest& request);

// A page of our own compiled-in assets: "app://localhost/..." exactly.
bool is_own_page(std::string_view uri);
// A file one of our own pages made: "blob:app://localhost/<id>".
bool is_own_blob(std::string_view uri);
// An address the default handler may open: http, https, mailto or tel, with no blanks or
// control characters in it.
bool is_external_openable(std::string_view uri);

}  // namespace nimra::fw
