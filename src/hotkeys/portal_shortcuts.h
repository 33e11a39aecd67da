#pragma once

// Global shortcuts in a Wayland session. The windows run on XWayland there, and an X key grab
// only hears keys while one of them has the focus; the desktop's GlobalShortcuts portal hears
// them everywhere. The plugin below picks the portal when the session is a Wayland one and
// the portal offers the interface, and the X11 grab otherwise.

#include <memory>

#include "framework/plugin.h"
#include "hotkeys/global_shortcuts.h"

namespace nimra::hotkeys {

class GlobalShortcutPlugin;
class PortalShortcuts;

// Manages the chosen facility as app.state<GlobalShortcuts>(), like GlobalShortcutPlugin.
class SessionShortcutPlugin : public fw::Plugin {
 public:
  explicit SessionShortcutPlugin(ShortcutHandler handler);
  ~SessionShortcutPlugin() override;

  std::string_view name() const override { return "global-shortcut"; }
  void setup(fw::AppHandle& app) override;
  bool handle(fw::AppHandle&, std::string_view, fw::InvokeRequest&) override { return false; }

 private:
  ShortcutHandler handler_;
  std::unique_ptr<GlobalShortcutPlugin> x11_;
  std::shared_ptr<PortalShortcuts> portal_;
};

}  // namespace nimra::hotkeys
