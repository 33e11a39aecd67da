#pragma once

// The framework's X connection, for the shell code that must act on the X server the windows
// live on (global key grabs, the XEmbed tray). Main thread only: GDK's display is not safe to
// use from other threads, which keep connections of their own (capture does).

#include <X11/Xlib.h>

#include <functional>

namespace nimra::fw {

class X11Hooks {
 public:
  virtual ~X11Hooks() = default;
  virtual Display* display() = 0;
  virtual ::Window root_window() = 0;
  // The server time of the latest user event the framework saw (for focus requests).
  virtual Time last_user_time() = 0;
  // Sees every X event before GDK does; returning true consumes it. Returns an id.
  virtual int add_event_filter(std::function<bool(XEvent&)> filter) = 0;
  virtual void remove_event_filter(int id) = 0;
  // Runs `requests` with the X errors they cause kept from the framework's own handler (which
  // would end the program): whether none came.
  virtual bool without_errors(const std::function<void()>& requests) {
    requests();
    return true;
  }
};

}  // namespace nimra::fw
