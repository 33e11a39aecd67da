/*
 * Decides whether the foreground window belongs to a given process and carries a given role.
 * own_window_in_front gets the window from the window source, then is_own_window_in_role reads two
 * properties under one session, the process id first and the role second. Readings that fail
 * travel up as errors and become false only at the outermost call.
 */
#include "capture/x11_own_window.h"

#include <memory>
#include <string>

#include "capture/x11_screen.h"

namespace nimra::capture {
namespace {

using Session = x11::Connection::Session;

struct Read {
  bool present = false;
  Atom type = None;
  int format = 0;
  std::string bytes;
  unsigned long first = 0;
};

Result<Read> read_property(Session& s, Window w, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 4096 bytes are read and a longer value comes back
  // cut.
  const int rc = XGetWindowProperty(s.dpy(), w, s.connection().atom(name), 0, 1024, False, AnyPropertyType, &actual,
                                    &format, &items, &after, &data);
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (auto e = s.error_so_far()) return error(s.connection().describe(*e));
  if (rc != Success) return error("cannot read a property of the window");
  Read out;
  if (actual == None || data == nullptr) return out;
  out.present = true;
  out.type = actual;
  out.format = format;
  if (format == 8) out.bytes.assign(reinterpret_cast<const char*>(data), items);
  // Xlib hands format 32 items over as longs, which are 64 bits wide on 64-bit Linux; the mask
  // keeps the 32 bits that were sent, so an item read as -1 becomes 0xffffffff.
  if (format == 32 && items > 0)
    out.first = static_cast<unsigned long>(*reinterpret_cast<const long*>(data)) & 0xffffffffUL;
  return out;
}

// A window that has gone away, or any other failed reading, is an error here.
Result<bool> is_own_window_in_role(X11ScreenSource& screen, uint64_t window, int64_t process_id,
                                   std::string_view role) {
  auto conn = screen.connection();
  if (!conn) return error(conn.error());
  Session s(**conn);
  const auto w = static_cast<Window>(window);
  auto pid = read_property(s, w, "_NET_WM_PID");
  if (!pid) return error(pid.error());
  if (!pid->present || pid->format != 32 || static_cast<int64_t>(pid->first) != process_id) return false;
  auto named = read_property(s, w, "WM_WINDOW_ROLE");
  if (!named) return error(named.error());
  return named->present && named->format == 8 && named->bytes == role;
}

}  // namespace

bool own_window_in_front(ScreenSource& screen, WindowSource& windows, int64_t process_id, std::string_view role) {
  auto* x11 = dynamic_cast<X11ScreenSource*>(&screen);
  if (x11 == nullptr) return false;
  // Asked before any session is opened here: the X11 window source takes the connection's lock
  // itself, and that mutex is not recursive.
  auto front = windows.foreground_window();
  if (!front || *front == 0) return false;
  auto ours = is_own_window_in_role(*x11, *front, process_id, role);
  return ours && *ours;
}

}  // namespace nimra::capture
