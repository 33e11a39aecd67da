/*
 * Gives shell code GDK's default X connection and a first look at raw X events. One GDK filter,
 * installed with the first registration and kept until destruction, offers an event to the
 * registered callbacks in id order until one consumes it. Without an X11 display the queries
 * return nullptr, 0 or CurrentTime.
 */
#include "framework/x11_hooks_gdk.h"

#include <gdk/gdkx.h>

#include <exception>
#include <string>
#include <vector>

#include "common/log.h"

namespace nimra::fw {

GdkX11Hooks::GdkX11Hooks() = default;

GdkX11Hooks::~GdkX11Hooks() {
  if (installed_) gdk_window_remove_filter(nullptr, on_xevent, this);
}

Display* GdkX11Hooks::display() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? gdk_x11_display_get_xdisplay(d) : nullptr;
}

::Window GdkX11Hooks::root_window() {
  return display() ? gdk_x11_get_default_root_xwindow() : 0;
}

Time GdkX11Hooks::last_user_time() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? gdk_x11_display_get_user_time(d) : CurrentTime;
}

bool GdkX11Hooks::without_errors(const std::function<void()>& requests) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) {
    requests();
    return true;
  }
  gdk_x11_display_error_trap_push(d);
  requests();
  // X errors arrive asynchronously: the pop waits until the server has dealt with the requests
  // made inside the trap, and gives 0 when none failed.
  return gdk_x11_display_error_trap_pop(d) == 0;
}

int GdkX11Hooks::add_event_filter(std::function<bool(XEvent&)> filter) {
  if (!installed_) {
    // A filter on no window in particular sees every event GDK reads, root-window key
    // presses from passive grabs included.
    gdk_window_add_filter(nullptr, on_xevent, this);
    installed_ = true;
  }
  const int id = next_id_++;
  filters_.emplace(id, std::move(filter));
  return id;
}

void GdkX11Hooks::remove_event_filter(int id) {
  filters_.erase(id);
}

GdkFilterReturn GdkX11Hooks::on_xevent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* hooks = static_cast<GdkX11Hooks*>(self);
  auto* event = static_cast<XEvent*>(xevent);
  // Ids are copied first, since a callback may change the map during the loop; a filter added
  // meanwhile first sees the next event.
  std::vector<int> ids;
  for (const auto& [id, _] : hooks->filters_) ids.push_back(id);
  for (int id : ids) {
    auto it = hooks->filters_.find(id);  // a filter may remove others while we run
    if (it == hooks->filters_.end()) continue;
    // An exception must not unwind through GDK's C frames; a filter that throws has not consumed
    // the event, so the next one still gets it.
    try {
      if (it->second(*event)) return GDK_FILTER_REMOVE;
    } catch (const std::exception& e) {
      log_err(std::string("an X event filter failed: ") + e.what());
    } catch (...) {
      log_err("an X event filter failed");
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace nimra::fw
