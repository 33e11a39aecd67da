/*
 * Lists the desktop's windows front to back, finds the one in front, and reads title, frame,
 * process, program and picture of each. Candidates come from the window manager's stacking list,
 * or from the root window's children when there is none; each is a pair of client window, which
 * carries the properties, and top-level window, which lies directly under the root. The free
 * functions work on a session their caller holds, while each X11Window method opens its own, so
 * these methods must not be called with a session held. Windows can vanish between any two
 * requests, so failed readings are ordinary results here.
 */
#include "capture/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xcomposite.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "capture/desktop_entries.h"
#include "capture/x11_grab.h"

namespace nimra::capture {
namespace {

using x11::Connection;
using Session = Connection::Session;

// Reads X errors of the calls since the last check as a failure.
Result<void> x_ok(Session& s) {
  if (auto e = s.error_so_far()) return error(s.connection().describe(*e));
  return {};
}

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;                // format 8
  std::vector<unsigned long> ints;  // format 16 and 32 (Xlib hands them over as longs)
};

// nullopt when the window has no such property.
Result<std::optional<Property>> get_property(Session& s, Window w, Atom name, Atom type = AnyPropertyType) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units: 65536 of them, or 256 KiB. A longer value comes back cut.
  const int rc = XGetWindowProperty(s.dpy(), w, name, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data);
  // Frees Xlib's buffer on every return below.
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (auto ok = x_ok(s); !ok) return error(ok.error());
  if (rc != Success) return error(fmt::format("cannot read a property of window 0x{:x}", w));
  // None means the property does not exist. If it exists with another type than the one asked for,
  // Xlib reports that type with no items, so a caller that passes `type` must still compare it.
  if (actual == None) return std::optional<Property>();
  Property p;
  p.type = actual;
  p.format = format;
  if (data != nullptr) {
    if (format == 8) {
      p.bytes.assign(reinterpret_cast<const char*>(data), items);
    } else if (format == 16) {
      const auto* v = reinterpret_cast<const short*>(data);
      // The cast through unsigned short stops sign extension: 0xffff arrives as -1 and is stored
      // as 65535.
      for (unsigned long i = 0; i < items; ++i) p.ints.push_back(static_cast<unsigned short>(v[i]));
    } else if (format == 32) {
      // Format 32 items arrive as longs, 64 bits wide on 64-bit Linux; the mask drops the sign
      // extension above the 32 bits sent.
      const auto* v = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < items; ++i) p.ints.push_back(static_cast<unsigned long>(v[i]) & 0xffffffffUL);
    }
  }
  return std::optional<Property>(std::move(p));
}

// A failed reading, a missing property and one of another format all come out as nullopt; callers
// that must tell them apart use get_property.
std::optional<std::vector<unsigned long>> ints_of(Session& s, Window w, const char* name) {
  auto p = get_property(s, w, s.connection().atom(name));
  if (!p.ok() || !*p || (*p)->format != 32) return std::nullopt;
  return std::move((*p)->ints);
}

// Latin-1 bytes equal their code points, so those from 0x80 up take two bytes in UTF-8: 0xe9
// becomes 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
std::string latin1_to_utf8(std::string_view in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

// The root's property names a window that must carry the same property pointing at itself. The
// second reading matters because a window manager that died can leave the root's property behind,
// naming a window that no longer exists.
bool wm_present(Session& s) {
  auto check = ints_of(s, s.connection().root(), "_NET_SUPPORTING_WM_CHECK");
  if (!check || check->empty() || (*check)[0] == 0) return false;
  const Window wm = (*check)[0];
  auto self = ints_of(s, wm, "_NET_SUPPORTING_WM_CHECK");
  return self && !self->empty() && (*self)[0] == wm;
}

// The child of the root window that holds `w` (w itself for a top-level window), or 0.
Window top_of(Session& s, Window w) {
  const Window root = s.connection().root();
  // Each step up is a round trip, so the climb is bounded. The root itself, a window that has gone
  // and a chain deeper than 64 all give 0.
  for (int depth = 0; depth < 64 && w != 0 && w != root; ++depth) {
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    const Status ok = XQueryTree(s.dpy(), w, &r, &parent, &children, &n);
    if (children) XFree(children);
    if (!ok || !x_ok(s).ok()) return 0;
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// Only the presence of the property counts here; its value is read in read_minimized.
bool has_wm_state(Session& s, Window w) {
  auto p = get_property(s, w, s.connection().atom("WM_STATE"));
  return p.ok() && p->has_value();
}

// The client window inside a top-level one: the one that carries WM_STATE (the window manager
// puts it on the windows it manages), searched a few levels down; else the top-level itself.
Window client_of(Session& s, Window top) {
  if (has_wm_state(s, top)) return top;
  std::vector<Window> level{top};
  // Breadth first, so the nearest match wins: children, then grandchildren, then one level more.
  // Each window looked at costs a round trip, hence the limit.
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      Window r = 0, parent = 0;
      Window* children = nullptr;
      unsigned n = 0;
      const Status ok = XQueryTree(s.dpy(), w, &r, &parent, &children, &n);
      if (ok && x_ok(s).ok()) {
        for (unsigned i = 0; i < n; ++i) {
          if (has_wm_state(s, children[i])) {
            // Kept before the array is freed, since this return skips the XFree below.
            const Window found = children[i];
            XFree(children);
            return found;
          }
          next.push_back(children[i]);
        }
      }
      if (children) XFree(children);
    }
    level = std::move(next);
  }
  (void)x_ok(s);
  return top;
}

Result<std::string> read_title(Session& s, Window w) {
  Connection& c = s.connection();
  auto net = get_property(s, w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"));
  if (!net) return error(net.error());
  // A _NET_WM_NAME of another type does not count, and the older WM_NAME is tried instead.
  if (*net && (*net)->format == 8 && (*net)->type == c.atom("UTF8_STRING")) return std::move((*net)->bytes);
  auto plain = get_property(s, w, XA_WM_NAME);
  if (!plain) return error(plain.error());
  // A window without a title is not an error; its title is empty.
  if (!*plain || (*plain)->format != 8) return std::string();
  const Property& p = **plain;
  if (p.type == XA_STRING) return latin1_to_utf8(p.bytes);
  if (p.type == c.atom("COMPOUND_TEXT")) return compound_text_to_utf8(p.bytes);
  // Any other type, UTF8_STRING among them, is passed on byte for byte.
  return p.bytes;
}

Result<WindowFrame> read_frame(Session& s, Window client, Window top) {
  Connection& c = s.connection();
  XWindowAttributes a{};
  const Status got = XGetWindowAttributes(s.dpy(), client, &a);
  if (auto ok = x_ok(s); !ok) return error(ok.error());
  if (!got) return error(fmt::format("cannot read the geometry of window 0x{:x}", client));
  int ax = 0, ay = 0;
  Window child = 0;
  // The client's own a.x and a.y are relative to its parent, which may be a frame window, so its
  // inner corner is translated to root coordinates.
  XTranslateCoordinates(s.dpy(), client, c.root(), 0, 0, &ax, &ay, &child);
  if (auto ok = x_ok(s); !ok) return error(ok.error());
  // The extents come as left, right, top, bottom. A client of 800x600 at (104, 130) with extents
  // 4, 4, 30, 4 has its frame at (100, 100), sized 808x634.
  if (auto extents = ints_of(s, client, "_NET_FRAME_EXTENTS"); extents && extents->size() >= 4) {
    const auto l = static_cast<int32_t>((*extents)[0]), r = static_cast<int32_t>((*extents)[1]);
    const auto t = static_cast<int32_t>((*extents)[2]), b = static_cast<int32_t>((*extents)[3]);
    return WindowFrame{ax - l, ay - t, a.width + l + r, a.height + t + b};
  }
  if (top != client && top != 0) {
    // A window manager that frames without saying how: the frame window is the frame.
    XWindowAttributes f{};
    if (XGetWindowAttributes(s.dpy(), top, &f) && x_ok(s).ok()) {
      // The top-level's parent is the root and its position is that of the outer border corner, so
      // the border is added to the size but not taken off the position.
      return WindowFrame{f.x, f.y, f.width + 2 * f.border_width, f.height + 2 * f.border_width};
    }
  }
  // The translated point lies inside the border, so here the position moves out too: with a border
  // of 1, an inner corner at (50, 50) gives 49, 49.
  return WindowFrame{ax - a.border_width, ay - a.border_width, a.width + 2 * a.border_width,
                     a.height + 2 * a.border_width};
}

Result<int64_t> read_process_id(Session& s, Window w) {
  Connection& c = s.connection();
  if (c.has_xres12()) {
    // The server knows which client made the window; the property is only what it says.
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    const Status ok = XResQueryClientIds(s.dpy(), 1, &spec, &count, &ids);
    int64_t pid = -1;
    if (ok == Success && x_ok(s).ok()) {
      // Stops at the first positive id; an entry that holds no process id gives -1 and the search
      // goes on.
      for (long i = 0; i < count && pid <= 0; ++i) pid = XResGetClientPid(&ids[i]);
    }
    if (ids) XResClientIdsDestroy(count, ids);
    (void)x_ok(s);
    // Without a usable answer from the server, the window's own property is tried.
    if (pid > 0) return pid;
  }
  auto prop = ints_of(s, w, "_NET_WM_PID");
  if (prop && !prop->empty() && (*prop)[0] > 0) return static_cast<int64_t>((*prop)[0]);
  return error(fmt::format("window 0x{:x} names no process", w));
}

// Either sign is enough: the hidden state in _NET_WM_STATE, or IconicState as the first item of
// WM_STATE. A failed reading of the former is an error; a missing or unreadable WM_STATE counts as
// not minimized.
Result<bool> read_minimized(Session& s, Window w) {
  Connection& c = s.connection();
  auto state = get_property(s, w, c.atom("_NET_WM_STATE"));
  if (!state) return error(state.error());
  if (*state) {
    const Atom hidden = c.atom("_NET_WM_STATE_HIDDEN");
    for (unsigned long a : (*state)->ints) {
      if (a == hidden) return true;
    }
  }
  auto wm_state = ints_of(s, w, "WM_STATE");
  return wm_state && !wm_state->empty() && (*wm_state)[0] == IconicState;
}

WindowKind read_kind(Session& s, Window w) {
  Connection& c = s.connection();
  auto types = ints_of(s, w, "_NET_WM_WINDOW_TYPE");
  if (!types) return WindowKind::Normal;
  // A window may list several types in order of preference, and the first one known here decides.
  // An unknown type followed by the dock type gives Dock; a list with no known type gives Normal.
  for (unsigned long t : *types) {
    if (t == c.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return WindowKind::Desktop;
    if (t == c.atom("_NET_WM_WINDOW_TYPE_DOCK")) return WindowKind::Dock;
    for (const char* tool :
         {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
          "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
          "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
      if (t == c.atom(tool)) return WindowKind::Tool;
    }
    for (const char* normal :
         {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_SPLASH"}) {
      if (t == c.atom(normal)) return WindowKind::Normal;
    }
  }
  return WindowKind::Normal;
}

// The link cannot be read once the process has ended, nor, as a rule, for another user's process;
// the name is then empty.
std::string executable_of(int64_t pid) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  return ec ? std::string() : target.filename().string();
}

// Holds only window ids and a share of the connection, which therefore outlives the source that
// made the list. Nothing is cached: every call asks the server again and fails if the window has
// gone.
class X11Window : public DesktopWindow {
 public:
  X11Window(std::shared_ptr<Connection> c, Window client, Window top) : c_(std::move(c)), client_(client), top_(top) {}

  uint64_t id() const override { return client_; }

  Result<std::string> title() override {
    Session s(*c_);
    return read_title(s, client_);
  }
  Result<WindowFrame> frame() override {
    Session s(*c_);
    return read_frame(s, client_, top_);
  }
  Result<int64_t> process_id() override {
    Session s(*c_);
    return read_process_id(s, client_);
  }
  Result<bool> minimized() override {
    Session s(*c_);
    return read_minimized(s, client_);
  }

  Result<std::string> application_name() override {
    ProgramIdentity program;
    {
      // The session ends with this block, so the lookup of desktop entries does not keep other
      // threads off the connection.
      Session s(*c_);
      // Zeroed so that the frees below are right even when the call fails and fills in nothing.
      XClassHint hint{};
      if (XGetClassHint(s.dpy(), client_, &hint) && x_ok(s).ok()) {
        if (hint.res_name) program.wm_instance = hint.res_name;
        if (hint.res_class) program.wm_class = hint.res_class;
      }
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      (void)x_ok(s);
      if (auto pid = read_process_id(s, client_)) program.executable = executable_of(*pid);
    }
    // From best to last resort: the desktop entry's name, the window's class, the file name of the
    // executable.
    if (auto name = desktop_entry_name(program, application_dirs())) return *name;
    if (!program.wm_class.empty()) return program.wm_class;
    if (!program.executable.empty()) return program.executable;
    return error(fmt::format("window 0x{:x} names no program", client_));
  }

  Result<RgbaImage> picture() override {
    Session s(*c_);
    auto f = read_frame(s, client_, top_);
    if (!f) return error(f.error());
    if (f->width <= 0 || f->height <= 0) return error("the window has no area");
    const auto width = static_cast<uint32_t>(f->width), height = static_cast<uint32_t>(f->height);
    // The window's own pixmap shows it even where others cover it. The copy off the root window,
    // used otherwise, shows whatever is on the screen at that place.
    if (c_->has_composite() && top_ != 0) {
      if (auto own = composite_picture(s, *f, width, height)) return std::move(*own);
    }
    return copy_root_rect(s, f->x, f->y, width, height);
  }

 private:
  // The top-level window's own pixels, which a compositing manager keeps off screen; nullopt
  // when the window is not redirected (no compositor), so the screen has to do.
  std::optional<RgbaImage> composite_picture(Session& s, const WindowFrame& f, uint32_t width, uint32_t height) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(s.dpy(), top_, &a) || !x_ok(s).ok()) return std::nullopt;
    const Pixmap pixmap = XCompositeNameWindowPixmap(s.dpy(), top_);
    if (s.check()) return std::nullopt;  // BadMatch: not redirected
    // The pixmap covers the window with its border; its origin is the outer corner (a.x, a.y).
    const int64_t pw = int64_t{a.width} + 2 * a.border_width, ph = int64_t{a.height} + 2 * a.border_width;
    // The overlap of frame and pixmap is found in root coordinates, then shifted by a.x and a.y
    // into the pixmap's. A frame at (100, 100) inside a top-level at (90, 90) is read from (10,
    // 10).
    const int64_t left = std::max<int64_t>(f.x, a.x), top = std::max<int64_t>(f.y, a.y);
    const int64_t right = std::min<int64_t>(int64_t{f.x} + width, a.x + pw);
    const int64_t bottom = std::min<int64_t>(int64_t{f.y} + height, a.y + ph);
    // Stays empty when nothing overlaps or the copy fails, and picture() then copies from the
    // screen.
    std::optional<RgbaImage> out;
    if (right > left && bottom > top) {
      auto part = x11::grab(s, pixmap, a.visual, a.depth, static_cast<int>(left - a.x), static_cast<int>(top - a.y),
                            static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top));
      if (part && part->width == width && part->height == height) {
        out = std::move(part.value());
      } else if (part) {
        // The frame reaches past the window (it should not): black where there is nothing.
        RgbaImage full{width, height, PixelBuffer(size_t{width} * height * 4, 0)};
        for (size_t i = 3; i < full.pixels.size(); i += 4) full.pixels[i] = 255;
        const size_t row = size_t{part->width} * 4;
        for (uint32_t r = 0; r < part->height; ++r) {
          std::memcpy(full.pixels.data() + ((size_t(top - f.y) + r) * width + size_t(left - f.x)) * 4,
                      part->pixels.data() + r * row, row);
        }
        out = std::move(full);
      }
    }
    // Every path after the pixmap was named comes through here. The request has no reply, so the
    // check that follows waits for it; a late error would otherwise turn up in the next session.
    XFreePixmap(s.dpy(), pixmap);
    (void)s.check();
    return out;
  }

  std::shared_ptr<Connection> c_;
  Window client_;
  Window top_;
};

}  // namespace

X11WindowSource::X11WindowSource(std::shared_ptr<X11ScreenSource> screen, int64_t own_process_id)
    : screen_(std::move(screen)), own_process_id_(own_process_id) {}

Result<std::vector<std::shared_ptr<DesktopWindow>>> X11WindowSource::windows() {
  // The chosen window's application name comes from them, once its picture is taken.
  (void)read_desktop_entries_ahead(application_dirs());
  auto conn = screen_->connection();
  if (!conn) return error(conn.error());
  Session s(**conn);
  Connection& c = s.connection();

  // (client, top-level) pairs, front to back.
  std::vector<std::pair<Window, Window>> candidates;
  std::optional<std::vector<unsigned long>> stacking;
  // Left empty without a window manager, or when it keeps no such list; the root's children are
  // then used.
  if (wm_present(s)) stacking = ints_of(s, c.root(), "_NET_CLIENT_LIST_STACKING");
  if (stacking) {
    // The property lists windows from bottom to top, so walking it backwards gives front to back.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
      const Window client = *it;
      if (const Window top = top_of(s, client)) candidates.emplace_back(client, top);
    }
  } else {
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    const Status ok = XQueryTree(s.dpy(), c.root(), &r, &parent, &children, &n);
    std::vector<Window> tops(children, children + (ok ? n : 0));
    if (children) XFree(children);
    if (auto e = x_ok(s); !e || !ok) return error(e ? "the window tree cannot be read" : e.error());
    // XQueryTree also returns children from bottom to top.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(s.dpy(), *it, &a) || !x_ok(s).ok()) continue;
      // Menus, tooltips and drag icons place themselves; they are nobody's work.
      if (a.override_redirect || a.c_class == InputOnly) continue;
      candidates.emplace_back(client_of(s, *it), *it);
    }
  }

  std::vector<std::shared_ptr<DesktopWindow>> list;
  for (const auto& [client, top] : candidates) {
    WindowTraits t;
    XWindowAttributes a{};
    // A minimized window is usually unmapped, so it counts as shown through its state; one that is
    // neither viewable nor minimized does not.
    const bool viewable = XGetWindowAttributes(s.dpy(), top, &a) && x_ok(s).ok() && a.map_state == IsViewable;
    auto minimized = read_minimized(s, client);
    t.shown = viewable || (minimized.ok() && *minimized);
    t.kind = read_kind(s, client);
    // A reading that fails leaves the trait at its default, and keep_in_window_list judges what is
    // there.
    if (auto title = read_title(s, client)) t.title = std::move(title.value());
    if (auto pid = read_process_id(s, client)) t.process_id = *pid;
    if (auto frame = read_frame(s, client, top)) t.frame = *frame;
    (void)x_ok(s);  // a window that went away meanwhile fails its readings and drops out
    if (keep_in_window_list(t, own_process_id_)) list.push_back(std::make_shared<X11Window>(*conn, client, top));
  }
  return list;
}

Result<uint64_t> X11WindowSource::foreground_window() {
  auto conn = screen_->connection();
  if (!conn) return error(conn.error());
  Session s(**conn);
  Connection& c = s.connection();
  if (wm_present(s)) {
    auto active = get_property(s, c.root(), c.atom("_NET_ACTIVE_WINDOW"));
    if (active.ok() && *active && (*active)->format == 32) {
      // An empty property or a 0 is the window manager's answer that no window is active, and it
      // is returned as such; only a missing or unreadable property leads on to the input focus.
      return (*active)->ints.empty() ? uint64_t{0} : uint64_t{(*active)->ints[0]};
    }
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(s.dpy(), &focus, &revert);
  if (auto ok = x_ok(s); !ok) return error(ok.error());
  // None, PointerRoot and the root itself name no particular window.
  if (focus == None || focus == PointerRoot || focus == c.root()) return uint64_t{0};
  // The focus may sit on a window deep inside an application. Climbing to the top-level and then
  // searching down for the client gives the kind of id that windows() lists.
  const Window top = top_of(s, focus);
  if (top == 0) return uint64_t{0};
  return uint64_t{client_of(s, top)};
}

// Walks the text byte by byte and remembers which character set the last escape sequence chose;
// text starts out as Latin-1.
std::string compound_text_to_utf8(std::string_view text) {
  enum class Set { Latin1, Utf8, Other } set = Set::Latin1;
  std::string out, utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      // An escape is ESC, any bytes from 0x20 to 0x2f, and one final byte. For ESC % G, j passes
      // the % and stops on the G, so `seq` is "%G".
      size_t j = i + 1;
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
             static_cast<unsigned char>(text[j]) <= 0x2f) {
        ++j;
      }
      // An escape cut off by the end of the text has no final byte and ends the conversion; what
      // was converted so far is kept.
      if (j >= text.size()) break;
      const std::string_view seq = text.substr(i + 1, j - i);
      if (seq == "%G") {
        set = Set::Utf8;
      } else if (seq == "%@" || seq == "-A" || seq == "(B") {
        set = Set::Latin1;
      } else {
        set = Set::Other;
      }
      // Puts i on the final byte, and the loop's increment then steps past it.
      i = j;
      continue;
    }
    // Line feeds and tabs pass through in any set, even one that is not decoded.
    if (set == Set::Utf8 || (c < 0x80 && set == Set::Latin1) || c == '\n' || c == '\t') {
      out.push_back(static_cast<char>(c));
    } else if (set == Set::Latin1) {
      out.append(latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(&c), 1)));
    } else {
      // U+FFFD, written once per byte, so a two-byte character of an undecoded set shows as two
      // marks.
      out.append("\xef\xbf\xbd");
    }
  }
  return out;
}

}  // namespace nimra::capture
