#pragma once

// The global-shortcut facility on X11: passive key grabs on the root window of the framework's
// display, one per lock-modifier variant of each combination, with X errors trapped so that a
// combination held by another program fails its registration instead of ending the process.

#include <memory>

#include "framework/plugin.h"
#include "hotkeys/global_shortcuts.h"

namespace nimra::hotkeys {

class X11KeyGrabber;

// Attached to the application; starts with no shortcut (the start-up routine registers them)
// and reports every press and release of a registered one to `handler` on the main thread.
// It manages its GlobalShortcuts under app.state<GlobalShortcuts>().
class GlobalShortcutPlugin : public fw::Plugin {
 public:
  explicit GlobalShortcutPlugin(ShortcutHandler handler);
  ~GlobalShortcutPlugin() override;

  std::string_view name() const override { return "global-shortcut"; }
  void setup(fw::AppHandle& app) override;
  bool handle(fw::AppHandle&, std::string_view, fw::InvokeRequest&) override { return false; }

 private:
  ShortcutHandler handler_;
  std::shared_ptr<X11KeyGrabber> grabber_;
};

}  // namespace nimra::hotkeys
