/*
 * Gets the overlay shown fullscreen in a Wayland session, where it runs as an X window. One X
 * event filter watches for the overlay being mapped and then asks the window manager, by messages
 * to the root window, to span the monitors and go fullscreen. Separately, the mapping choice reads
 * the window manager's name from X properties and picks Unmanaged for two exact names. Without
 * WAYLAND_DISPLAY or the X hooks, no filter is added and the mapping is Managed.
 */
#include "capture/overlay_fullscreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "capture/screen_source.h"
#include "framework/x11_hooks.h"

namespace nimra::capture {
namespace {

// Held in the application's state: the filter is added once.
struct OverlayFullscreen {
  int filter = 0;
};

bool is_overlay(Display* display, ::Window window) {
  XTextProperty role{};
  if (!XGetTextProperty(display, window, &role, XInternAtom(display, "WM_WINDOW_ROLE", False))) return false;
  // The length is compared first, so a longer role that merely begins with "overlay" does not
  // match and memcmp stays inside the value.
  const bool overlay = role.value && role.format == 8 && role.nitems == 7 && std::memcmp(role.value, "overlay", 7) == 0;
  if (role.value) XFree(role.value);
  return overlay;
}

// A mapped window's state is changed by asking the window manager: the message goes to the root,
// with the event masks under which a window manager receives such requests.
void send_state(Display* display, ::Window root, ::Window window, const char* message, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void make_fullscreen(fw::AppHandle& app, fw::X11Hooks& x, ::Window window) {
  Display* display = x.display();
  // Over every monitor: the edges of the desktop box, each named by the monitor that has it.
  if (auto source = app.state<ScreenSource>()) {
    if (auto monitors = source->monitors(); monitors && monitors->size() > 1) {
      // These are indices into the monitor list, not coordinates; on a tie the earlier monitor
      // stays. Two 1920x1080 monitors at x 0 and 1920 give top 0, bottom 0, left 0, right 1.
      long top = 0, bottom = 0, left = 0, right = 0;
      const auto& m = *monitors;
      for (size_t i = 1; i < m.size(); ++i) {
        if (m[i].y < m[top].y) top = static_cast<long>(i);
        if (m[i].y + m[i].height > m[bottom].y + m[bottom].height) bottom = static_cast<long>(i);
        if (m[i].x < m[left].x) left = static_cast<long>(i);
        if (m[i].x + m[i].width > m[right].x + m[right].width) right = static_cast<long>(i);
      }
      send_state(display, x.root_window(), window, "_NET_WM_FULLSCREEN_MONITORS", {top, bottom, left, right, 1});
    }
  }
  constexpr long kAdd = 1;
  // Sent after the monitor span, so the span is already known when fullscreen is requested.
  // Adding, unlike toggling, leaves an already fullscreen window as it is.
  send_state(display, x.root_window(), window, "_NET_WM_STATE",
             {kAdd, static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False)), 0, 1, 0});
  XFlush(display);
}

// The name the running window manager gives itself, "" when none says.
std::string window_manager_name(fw::X11Hooks& x) {
  Display* display = x.display();
  const ::Window root = x.root_window();
  const auto window_property = [display](::Window of, Atom name, Atom type, long length) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display, of, name, 0, length, False, type, &actual, &format, &items, &after, &data) ==
            Success &&
        data) {
      // Xlib hands 32-bit items over as longs.
      const size_t item = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
      // A missing property, or one of another type, also returns Success; this check is what
      // leaves the value empty then.
      if (actual == type && items > 0) value.assign(reinterpret_cast<const char*>(data), items * item);
      XFree(data);
    }
    return value;
  };
  // The root names a window that the manager owns, and that window carries the manager's name.
  const std::string check =
      window_property(root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 1);
  if (check.size() < sizeof(long)) return {};
  long wm_id = 0;
  std::memcpy(&wm_id, check.data(), sizeof wm_id);
  const auto wm = static_cast<::Window>(wm_id);
  // Left behind by a window manager gone since, the window may be gone as well: an error of
  // the server's then, not the toolkit's to end the program for.
  std::string name;
  const bool read = x.without_errors([&] {
    // The length counts 32-bit units, so up to 1024 bytes are read.
    name = window_property(wm, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                           256);
  });
  return read ? name : std::string();
}

}  // namespace

OverlayMapping overlay_mapping(bool wayland, std::string_view wm_name) {
  if (!wayland) return OverlayMapping::Managed;
  if (wm_name == "GNOME Shell" || wm_name == "Mutter") return OverlayMapping::Unmanaged;
  return OverlayMapping::Managed;
}

OverlayMapping overlay_mapping(fw::AppHandle& app) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland) return OverlayMapping::Managed;
  fw::X11Hooks* x = app.x11();
  if (!x) return OverlayMapping::Managed;
  return overlay_mapping(true, window_manager_name(*x));
}

void keep_overlay_fullscreen(fw::AppHandle& app) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!wayland || !*wayland || app.state<OverlayFullscreen>()) return;
  fw::X11Hooks* x = app.x11();
  if (!x) return;
  auto held = std::make_shared<OverlayFullscreen>();
  // The filter holds `app` by reference and `x` by pointer, so both must outlive it.
  held->filter = x->add_event_filter([&app, x](XEvent& event) {
    // A parent can be told of a child's mapping too; this keeps to events reported on the mapped
    // window itself.
    if (event.type == MapNotify && event.xmap.event == event.xmap.window &&
        is_overlay(x->display(), event.xmap.window)) {
      make_fullscreen(app, *x, event.xmap.window);
    }
    return false;
  });
  app.manage(held);
}

}  // namespace nimra::capture
