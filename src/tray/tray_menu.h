#pragma once

// The tray's menu and what its items and the icon's clicks do. The platform tray (the
// StatusNotifierItem, or the XEmbed icon) only reports ids and clicks here.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace nimra::tray {

inline constexpr std::string_view kTrayId = "nimra-tray";
inline constexpr std::string_view kTooltip = "Nimra \u2014 your AI operating layer";

// One entry of the menu: a plain item (always enabled, no check mark, no accelerator) or a
// separator (empty id and text).
struct MenuEntry {
  std::string id;
  std::string text;
  bool separator = false;
  bool operator==(const MenuEntry&) const = default;
};

// The nine entries, top to bottom.
std::vector<MenuEntry> tray_menu();

// A menu item was chosen; ids are matched exactly, unknown ones do nothing. Main thread.
void handle_tray_menu(fw::AppHandle& app, std::string_view id);

// What happened on the icon itself.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

// The left button coming up on the icon brings up the chat window; everything else is
// ignored (the right click opens the menu in the tray host). Main thread.
void handle_tray_click(fw::AppHandle& app, const TrayIconEvent& event);

}  // namespace nimra::tray
