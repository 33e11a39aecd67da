#include "capture/x11_connection.h"

#include <X11/Xproto.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>

#include <map>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/format.h>

// XESetError lives with Xlib's internals, whose header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace nimra::capture::x11 {
namespace {

// Which Connection a Display belongs to, for the error hook (Xlib gives it no user data).
std::mutex registry_mutex;
std::map<Display*, Connection*>& registry() {
  static std::map<Display*, Connection*> map;
  return map;
}

const char* core_error_name(int code) {
  static const char* const names[] = {"Success",   "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
                                      "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
                                      "BadAccess", "BadAlloc",   "BadColor",         "BadGC",     "BadIDChoice",
                                      "BadName",   "BadLength",  "BadImplementation"};
  return code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]) ? names[code] : nullptr;
}

const char* core_request_name(int request) {
  switch (request) {
    case X_GetWindowAttributes:
      return "GetWindowAttributes";
    case X_GetGeometry:
      return "GetGeometry";
    case X_QueryTree:
      return "QueryTree";
    case X_InternAtom:
      return "InternAtom";
    case X_GetAtomName:
      return "GetAtomName";
    case X_GetProperty:
      return "GetProperty";
    case X_TranslateCoords:
      return "TranslateCoordinates";
    case X_GetInputFocus:
      return "GetInputFocus";
    case X_FreePixmap:
      return "FreePixmap";
    case X_GetImage:
      return "GetImage";
    default:
      return nullptr;
  }
}

}  // namespace

struct ErrorHook {
  static int on_error(Display* dpy, xError* err, XExtCodes* codes, int* ret_code);
};

Result<std::shared_ptr<Connection>> Connection::open(const std::string& display_name) {
  std::shared_ptr<Connection> c(new Connection());
  c->dpy_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (c->dpy_ == nullptr) {
    const char* shown = display_name.empty() ? XDisplayName(nullptr) : display_name.c_str();
    return error(fmt::format("cannot open the X display \"{}\"", shown ? shown : ""));
  }
  {
    std::lock_guard lock(registry_mutex);
    registry()[c->dpy_] = c.get();
  }
  XExtCodes* codes = XAddExtension(c->dpy_);
  if (codes == nullptr) return error("cannot set up error handling on the X connection");
  XESetError(c->dpy_, codes->extension, &ErrorHook::on_error);

  Session session(*c);
  Display* dpy = c->dpy_;
  const int screen = DefaultScreen(dpy);
  c->root_ = RootWindow(dpy, screen);
  c->screen_width_ = DisplayWidth(dpy, screen);
  c->screen_height_ = DisplayHeight(dpy, screen);
  c->root_visual_ = DefaultVisual(dpy, screen);
  c->root_depth_ = DefaultDepth(dpy, screen);

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XQueryExtension(dpy, "MIT-SHM", &c->shm_major_, &event_base, &error_base)) {
    Bool pixmaps = False;
    c->shm_ok_ = XShmQueryVersion(dpy, &major, &minor, &pixmaps) == True;
  }
  if (XQueryExtension(dpy, "RANDR", &c->randr_major_, &event_base, &error_base) &&
      XRRQueryVersion(dpy, &major, &minor)) {
    c->randr15_ = major > 1 || (major == 1 && minor >= 5);
  }
  if (XQueryExtension(dpy, "Composite", &c->composite_major_, &event_base, &error_base)) {
    c->composite_ = XCompositeQueryVersion(dpy, &major, &minor) != 0 && (major > 0 || minor >= 2);
  }
  if (XQueryExtension(dpy, "X-Resource", &c->xres_major_, &event_base, &error_base) &&
      XResQueryVersion(dpy, &major, &minor)) {
    c->xres12_ = major > 1 || (major == 1 && minor >= 2);
  }
  (void)session.check();
  return c;
}

Connection::~Connection() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  reaper_wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  if (dpy_ != nullptr) {
    {
      std::lock_guard lock(mutex_);
      release_segment();
      XCloseDisplay(dpy_);
    }
    std::lock_guard lock(registry_mutex);
    registry().erase(dpy_);
  }
}

int ErrorHook::on_error(Display* dpy, xError* err, XExtCodes*, int* ret_code) {
  Connection* c = nullptr;
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry().find(dpy);
    if (it != registry().end()) c = it->second;
  }
  // Runs inside an Xlib call that a Session's thread made, so first_error_ is that thread's.
  if (c != nullptr && !c->first_error_) {
    c->first_error_ = XError{err->errorCode, err->majorCode, err->minorCode, err->resourceID};
  }
  *ret_code = 0;  // the call that waited for a reply fails
  return True;    // handled: never passed on to the process-wide handler
}

std::string Connection::describe(const XError& e) const {
  std::string request;
  if (const char* name = core_request_name(e.request)) {
    request = name;
  } else if (e.request == shm_major_) {
    request = fmt::format("MIT-SHM.{}", e.minor);
  } else if (e.request == composite_major_) {
    request = fmt::format("Composite.{}", e.minor);
  } else if (e.request == randr_major_) {
    request = fmt::format("RANDR.{}", e.minor);
  } else if (e.request == xres_major_) {
    request = fmt::format("X-Resource.{}", e.minor);
  } else {
    request = fmt::format("request {}.{}", e.request, e.minor);
  }
  const char* name = core_error_name(e.code);
  const std::string code = name ? name : fmt::format("X error {}", e.code);
  return fmt::format("{} in {} (resource 0x{:x})", code, request, e.resource);
}

std::optional<XError> Connection::Session::check() {
  XSync(c_.dpy_, False);
  return error_so_far();
}

std::optional<XError> Connection::Session::error_so_far() {
  std::optional<XError> e = c_.first_error_;
  c_.first_error_.reset();
  return e;
}

XShmSegmentInfo* Connection::shared_segment(size_t size) {
  if (!shm_ok_) return nullptr;
  segment_used_ = std::chrono::steady_clock::now();
  if (segment_size_ >= size) return &segment_;
  release_segment();
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  // Marked for removal at once: the segment goes away with the last detach, also when either
  // side dies. The server can still attach it (Linux allows attaching a removed segment).
  shmctl(id, IPC_RMID, nullptr);
  segment_ = XShmSegmentInfo{};
  segment_.shmid = id;
  segment_.shmaddr = static_cast<char*>(addr);
  segment_.readOnly = False;
  first_error_.reset();
  XShmAttach(dpy_, &segment_);
  XSync(dpy_, False);  // ShmAttach has no reply: its refusal shows only after a sync
  if (first_error_) {
    // A server that cannot reach our memory (across a network, say) or will not share it.
    first_error_.reset();
    shmdt(addr);
    shm_ok_ = false;
    return nullptr;
  }
  segment_size_ = size;
  if (!reaper_.joinable()) reaper_ = std::thread([this] { reap_segments(); });
  return &segment_;
}

void Connection::release_segment() {
  if (segment_size_ == 0) return;
  XShmDetach(dpy_, &segment_);
  XSync(dpy_, False);
  first_error_.reset();
  shmdt(segment_.shmaddr);
  segment_size_ = 0;
}

void Connection::reap_segments() {
  constexpr auto kIdle = std::chrono::seconds(10);
  std::unique_lock lock(mutex_);
  while (!closing_) {
    // Until 10 s after the last use (a use meanwhile moves the time on), not in 10 s steps:
    // those let a segment used just after a step stay for almost 20 s.
    if (segment_size_ == 0) {
      reaper_wake_.wait_for(lock, kIdle);
      continue;
    }
    const auto due = segment_used_ + kIdle;
    if (std::chrono::steady_clock::now() < due) {
      reaper_wake_.wait_until(lock, due);
      continue;
    }
    release_segment();
  }
}

Atom Connection::atom(const char* name) {
  for (const auto& [n, a] : atoms_) {
    if (n == name) return a;
  }
  const Atom a = XInternAtom(dpy_, name, False);
  atoms_.emplace_back(name, a);
  return a;
}

}  // namespace nimra::capture::x11
