#include "framework/navigation.h"

#include <algorithm>
#include <cctype>

namespace nimra::fw {
namespace {

std::string lower_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

}  // namespace

bool is_own_page(std::string_view uri) {
  // WebKit hands us normalised addresses (lower-case scheme and host, a path after the
  // authority), so the prefix with its slash is the whole check: it refuses
  // "app://localhost.example/", ports and user information.
  return uri.size() > kOwnOrigin.size() && uri.starts_with(kOwnOrigin) && uri[kOwnOrigin.size()] == '/';
}

bool is_own_blob(std::string_view uri) {
  constexpr std::string_view kPrefix = "blob:";
  return uri.starts_with(kPrefix) && is_own_page(uri.substr(kPrefix.size()));
}

bool is_external_openable(std::string_view uri) {
  const std::string scheme = lower_scheme(uri);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
  if (std::any_of(uri.begin(), uri.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  const auto rest = uri.substr(scheme.size() + 1);
  if (scheme == "http" || scheme == "https") {
    // A host is required: "https:" or "https:///x" open nothing useful.
    return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/';
  }
  return !rest.empty();
}

NavigationVerdict decide_navigation(const NavigationRequest& r) {
  const bool primary = r.mouse_button == 0 || r.mouse_button == 1;
  const bool user_link = r.cause == NavigationCause::LinkClicked && r.user_gesture && primary && !r.alt && !r.meta;
  const bool wants_new_window = r.kind == NavigationKind::NewWindow || r.ctrl || r.shift;

  if (is_own_page(r.uri)) {
    // Our own pages never open in new windows of their own; within the window they may move.
    return r.kind == NavigationKind::SameWindow ? NavigationVerdict::Allow : NavigationVerdict::Drop;
  }
  if (user_link && wants_new_window && is_external_openable(r.uri)) return NavigationVerdict::OpenExternally;
  // A page's "save as" (an exported theme): only what our own page made, only in its own
  // window, and only while the user is acting, so no page can raise dialogs on its own.
  if (is_own_blob(r.uri) && r.kind == NavigationKind::SameWindow && r.user_gesture) return NavigationVerdict::Download;
  return NavigationVerdict::Drop;
}

}  // namespace nimra::fw
