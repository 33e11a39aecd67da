#pragma once

// The tray icon as a StatusNotifierItem on the session bus, with its menu exported through
// com.canonical.dbusmenu. Desktop panels that host such items (a StatusNotifierWatcher with a
// registered host) show it; without one, start_status_notifier_item fails with the reason.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "tray/icon_pixmap.h"
#include "tray/tray_menu.h"

namespace nimra::tray {

inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kWatcherPath = "/StatusNotifierWatcher";
inline constexpr std::string_view kItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kMenuPath = "/MenuBar";

struct StatusNotifierConfig {
  std::string id;
  std::string title;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  std::vector<IconPixmap> icons;  // sizes of one picture; empty for no icon
  // Called on the thread that started the item (the main thread), after the D-Bus reply.
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayIconEvent& event)> on_icon;
  // The host asks the item to show its menu itself at (x, y) on the screen.
  std::function<void(int32_t x, int32_t y)> on_context_menu;
};

class StatusNotifierItem;

// Exports the item and registers it with the watcher. Must run on a thread whose default
// main context is iterated (the main thread); the item's D-Bus calls are handled there.
Result<std::shared_ptr<StatusNotifierItem>> start_status_notifier_item(StatusNotifierConfig config);

// Calls `changed` on the main thread whenever a host may have become available: a
// StatusNotifierWatcher takes its name (also at once, when one owns it already) or announces a
// newly registered host. Until the returned watch is destroyed. Main thread.
class StatusNotifierHostWatch {
 public:
  virtual ~StatusNotifierHostWatch() = default;
};
std::unique_ptr<StatusNotifierHostWatch> watch_status_notifier_host(std::function<void()> changed);

}  // namespace nimra::tray
