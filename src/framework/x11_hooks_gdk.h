/*
 * Keeps numbered event callbacks behind a single GDK filter on the default display.
 */
#pragma once

// X11Hooks over GDK's own X connection (main thread only).

#include <gdk/gdk.h>

#include <functional>
#include <map>

#include "framework/x11_hooks.h"

namespace nimra::fw {

class GdkX11Hooks final : public X11Hooks {
 public:
  GdkX11Hooks();
  ~GdkX11Hooks() override;

  Display* display() override;
  ::Window root_window() override;
  Time last_user_time() override;
  int add_event_filter(std::function<bool(XEvent&)> filter) override;
  void remove_event_filter(int id) override;
  bool without_errors(const std::function<void()>& requests) override;

 private:
  static GdkFilterReturn on_xevent(GdkXEvent* xevent, GdkEvent*, gpointer self);
  // Ids only grow, so the map's order is the order of registration.
  std::map<int, std::function<bool(XEvent&)>> filters_;
  int next_id_ = 1;
  // Set once the GDK filter holds `this`, which the destructor must then take back.
  bool installed_ = false;
};

}  // namespace nimra::fw
