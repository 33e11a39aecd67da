#pragma once

// The capture module's own connection to the X server, apart from GDK's. Every request made on
// it runs under its lock, one thread at a time, so the main thread (region capture, monitor
// list) and the capture workers (active window) can share it.
//
// X errors. Xlib has one process-wide error handler, which GDK owns and swaps in and out around
// its error traps on the main thread; setting it from a worker would race with GDK, and Xlib's
// default handler ends the process. So this connection never goes near it: at open it registers
// an extension record of its own (XAddExtension) with a per-display error hook (XESetError).
// Xlib offers every error it reads while waiting for a reply to that hook first, and the hook
// keeps it here and tells Xlib it was handled. Errors of requests without a reply (ShmAttach,
// NameWindowPixmap, FreePixmap) arrive later, so every such request is followed by XSync,
// whose reply carries them to the hook as well. Nothing here calls XFlush, XPending or
// XNextEvent, the only paths on which Xlib reads errors without offering them to the hook.
// Error texts are built from our own table rather than XGetErrorText, which reads a
// process-wide database without locks.
//
// Shared memory. A copy goes through a segment that the server and we both have attached; the
// segment is created 0600 and marked for removal as soon as it is attached, and kept for the
// next copy (a fresh one costs a page fault per 4 KiB on the server's side) until it has not
// been used for ten seconds, when a thread of the connection gives it back.
//
// A lost connection is still Xlib's I/O error, which ends the process through GDK's handler;
// the server that went away took the shell's windows with it.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace nimra::capture::x11 {

struct XError {
  int code = 0;
  int request = 0;
  int minor = 0;
  unsigned long resource = 0;
};

class Connection {
 public:
  // Opens `display_name` ("" for $DISPLAY) and asks once for the extensions capture uses.
  static Result<std::shared_ptr<Connection>> open(const std::string& display_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Holds the connection for one thread and starts a fresh error record.
  class Session {
   public:
    explicit Session(Connection& c) : c_(c), lock_(c.mutex_) { c_.first_error_.reset(); }
    Display* dpy() const { return c_.dpy_; }
    Connection& connection() const { return c_; }
    // Waits for the server to have handled every request so far; answers the first X error
    // since the session began (or since the last check).
    std::optional<XError> check();
    // The first error so far without syncing (enough after a request that has a reply).
    std::optional<XError> error_so_far();

   private:
    Connection& c_;
    std::lock_guard<std::mutex> lock_;
  };

  Window root() const { return root_; }
  int screen_width() const { return screen_width_; }
  int screen_height() const { return screen_height_; }
  Visual* root_visual() const { return root_visual_; }
  int root_depth() const { return root_depth_; }

  bool has_shm() const { return shm_ok_; }
  // A segment of at least `size` bytes attached on both sides, or nullptr when the server
  // refuses one (shared memory is then off for this connection). Session held.
  XShmSegmentInfo* shared_segment(size_t size);
  bool has_randr15() const { return randr15_; }
  bool has_composite() const { return composite_; }
  bool has_xres12() const { return xres12_; }

  // An interned atom (cached; atoms never change while the server runs). Session held.
  Atom atom(const char* name);

  // "BadMatch in GetImage (resource 0x...)".
  std::string describe(const XError& e) const;
  int shm_major() const { return shm_major_; }

 private:
  Connection() = default;
  friend struct ErrorHook;
  void release_segment();  // mutex_ held
  void reap_segments();

  std::mutex mutex_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  int screen_width_ = 0;
  int screen_height_ = 0;
  Visual* root_visual_ = nullptr;
  int root_depth_ = 0;
  bool shm_ok_ = false;
  bool randr15_ = false;
  bool composite_ = false;
  bool xres12_ = false;
  int shm_major_ = -1;
  int randr_major_ = -1;
  int composite_major_ = -1;
  int xres_major_ = -1;
  std::optional<XError> first_error_;
  std::vector<std::pair<std::string, Atom>> atoms_;

  XShmSegmentInfo segment_{};
  size_t segment_size_ = 0;  // 0: none attached
  std::chrono::steady_clock::time_point segment_used_;
  std::condition_variable reaper_wake_;
  std::thread reaper_;
  bool closing_ = false;
};

}  // namespace nimra::capture::x11
