#pragma once

// The toolkit's side of the tray: the XEmbed system tray icon (for desktops without a
// StatusNotifierItem host) and a pop-up menu for hosts that ask the item to show its menu
// itself. Plain C++ here; GTK stays in the .cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace nimra::fw {

struct TrayMenuItem {
  std::string label;
  bool separator = false;
};

// 8-bit RGBA rows without padding.
struct TrayIconImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

enum class TrayButton { Left, Middle, Right, Other };
struct TrayPointerEvent {
  enum class Kind { Press, DoublePress, Release };
  Kind kind;
  TrayButton button;
};

// True when a manager owns the _NET_SYSTEM_TRAY_S<n> selection of the default screen.
bool xembed_tray_running();

// Calls `appeared` on the main thread each time a manager takes the _NET_SYSTEM_TRAY_S<n>
// selection of the default screen (its MANAGER announcement on the root window), until the
// returned watch is destroyed. Main thread.
class XEmbedTrayWatch {
 public:
  virtual ~XEmbedTrayWatch() = default;
};
std::unique_ptr<XEmbedTrayWatch> watch_xembed_tray(std::function<void()> appeared);

struct XEmbedTrayConfig {
  std::string tooltip;
  TrayIconImage icon;  // none when width is 0
  std::vector<TrayMenuItem> menu;
  std::function<void(size_t index)> on_menu_item;  // index into `menu`
  std::function<void(const TrayPointerEvent& event)> on_pointer;
};

// Docks an icon into the XEmbed tray; the right button opens the menu. Kept until the process
// ends. Main thread.
Result<void> start_xembed_tray(XEmbedTrayConfig config);

// Shows a menu at (x, y) on the screen; `chosen` gets the index of the item picked. Main thread.
void popup_tray_menu(const std::vector<TrayMenuItem>& menu, std::function<void(size_t index)> chosen, int32_t x,
                     int32_t y);

}  // namespace nimra::fw
