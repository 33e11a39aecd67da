#pragma once

// What the shell's own code sees of the desktop framework: windows by label, a broadcast of
// events to every page, a way onto the main thread, exit and relaunch, and the managed state.
// These are plain C++ interfaces: src/framework implements them on GTK and WebKit, and the
// unit tests drive the shell's logic through the fakes in tests/unit/support.
//
// Coordinates and sizes here are physical pixels of the virtual desktop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "common/shared_pixels.h"

namespace nimra::fw {

class X11Hooks;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Straight (not premultiplied) RGBA pixels, row by row, 4 bytes per pixel.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Premultiplied ARGB pixels in the host's byte order (cairo's ARGB32), row by row, 4 bytes per
// pixel, to be laid at `x`, `y` of a window.
struct BackdropPatch {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> argb;
};

// What a window reports to the rules attached to it. Every event is delivered on the main
// thread. A close request goes ahead unless a handler calls prevent_close() during delivery.
struct WindowEvent {
  // DragEnded: the button of a window drag (start_dragging) went up; the Moved events of the
  // drag came before it, and a last one may still follow with dragging false.
  enum class Kind { Moved, Resized, CloseRequested, Focused, Unfocused, Destroyed, DragEnded };
  Kind kind;
  PhysicalPosition position;            // Moved: the new outer position
  PhysicalSize size;                    // Resized: the new outer size
  std::function<void()> prevent_close;  // CloseRequested only
  bool dragging = false;                // Moved: the user is dragging the window
};

using WindowEventHandler = std::function<void(const WindowEvent&)>;

// One top-level window with its web view. All operations must be called on the main thread
// (other threads go through AppHandle::run_on_main_sync). A window that has been destroyed
// answers every operation with an error.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;  // with a real X timestamp
  virtual Result<void> close() = 0;      // destroys the window (the overlay); others are hidden instead
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;  // outer position
  virtual Result<void> set_size(PhysicalSize size) = 0;              // outer size

  // Adds a handler for this window's events; handlers run in the order they were added.
  virtual Result<void> on_event(WindowEventHandler handler) = 0;

  // The outline that a transparent window's page draws: a rectangle `inset` logical pixels in
  // from every edge with corners of `radius` (half the side makes a circle). Without a
  // compositing manager the window is cut to it (an X shape) rather than showing black around
  // it; with one it stays whole. Followed as the window is resized and as a compositing
  // manager comes or goes.
  virtual Result<void> set_outline(double /*inset*/, double /*radius*/) { return {}; }

  // From the moment it maps, the window shows the screen as it is now under `at`, `size`
  // (physical pixels of the desktop) with `tint` laid over it, and keeps showing that under
  // every clear pixel of its page: a window over the desktop that is shown before its page has
  // painted then shows that picture, never black or an empty frame. Taken and kept on the
  // display server; set before the window is first shown; kept until the window goes.
  struct Tint {
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  };
  virtual Result<void> set_backdrop_from_screen(PhysicalPosition /*at*/, PhysicalSize /*size*/, const Tint& /*tint*/) {
    return {};
  }
  // The screen as set_backdrop_from_screen took it, before the tint: a pixmap of the root
  // window's depth on the display server, named by its X identifier, which any connection to
  // that server may read. Once this returns, the server has made it (and has handled every
  // request of the window before, its map included). Kept until drop_backdrop_source() or
  // until the window goes. Main thread.
  virtual Result<unsigned long> backdrop_source() { return error("the window has no backdrop"); }
  virtual void drop_backdrop_source() {}
  // The same from a picture in memory: `size` physical pixels as 32-bit words 0xffRRGGBB (an
  // opaque picture in cairo's ARGB32), rows without padding, the window's top-left pixel first;
  // for a window whose screen came from elsewhere than the display server (the desktop's own
  // screenshot). The pixels are the backdrop's from then on: where the server shares their
  // memory, it tints them in place. It has no backdrop_source(). Set before the window is first
  // shown. Main thread.
  virtual Result<void> set_backdrop_from_picture(std::shared_ptr<SharedPixels> /*argb*/, PhysicalSize /*size*/,
                                                 const Tint& /*tint*/) {
    return error("the window cannot show a picture as its backdrop");
  }
  // A picture laid over the backdrop at `patch.x`, `patch.y` (physical pixels of the window),
  // its clear pixels showing the backdrop through: on screen with it from the map, so a part
  // of the page known before the page has loaded (the overlay's hint) is there from the first
  // frame. lift_backdrop_patch() takes it off again. After a set_backdrop_from_*; main thread.
  virtual Result<void> lay_on_backdrop(const BackdropPatch& /*patch*/) { return error("the window has no backdrop"); }
  virtual void lift_backdrop_patch() {}
  // The page as it is drawn now, without any background of the window's, cut to `size` at
  // `at` (physical pixels of the window): `done` gets it later, on the main thread.
  virtual void snapshot_page(PhysicalPosition /*at*/, PhysicalSize /*size*/,
                             std::function<void(Result<BackdropPatch>)> done) {
    done(error("the window cannot picture its page"));
  }

  // For a window that is on screen before its page listens: from now until
  // release_early_input(), the keys and the pointer's presses, moves and releases that reach
  // it are kept from its page, which may not be there to take them, and then handed to the
  // page in their order. An Escape is not kept: `on_escape` runs at once, on the main thread,
  // and nothing after it is kept. Main thread.
  virtual Result<void> hold_early_input(std::function<void()> /*on_escape*/) { return {}; }
  virtual void release_early_input() {}
};

// A window made at run time (the selection overlay); the predeclared ones come from the
// configuration. Sizes are logical pixels, as in the configuration's window table.
struct WindowSpec {
  std::string label;
  std::string url;  // path and hash inside the embedded assets: "index.html#/overlay"
  std::string title = "Nimra";
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  std::optional<PhysicalPosition> position;   // physical; none lets the window system place it
  std::optional<PhysicalSize> physical_size;  // when set, wins over width/height
  bool centered = false;
  bool resizable = true;
  bool focused = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  // Made hidden, its page is loaded only once the window is first shown (a window made ahead
  // of its use, whose page would otherwise take the page process from the pages at work).
  bool page_waits_for_show = false;
  // Mapped by the shell itself, past the window manager (override-redirect): above every
  // managed window and the desktop's own bars, neither framed nor animated, and, as the window
  // manager gives it no focus, taking the keyboard for itself while it is mapped. For a window
  // that covers the desktop for a moment (the selection overlay where the desktop animates
  // every window it shows).
  bool unmanaged = false;
  // Its view is made only once the window has mapped (its page loads then): for a window that
  // shows what it shows from its map without its page (an X background), and maps sooner for
  // not making and mapping the view first. Made hidden; the page waits for its show.
  bool view_after_map = false;
};

// The shell's handle to the application. Shared by every handler; thread-safe where noted.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window with this label, or nullptr. Main thread.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Creates a window at run time. Main thread.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) = 0;

  // Sends an event to every page of the application, from any thread. The payload is compact
  // JSON text. Events from one thread reach each page in the order they were sent; a page that
  // has not loaded its bridge yet gets them when it has. The name is checked here.
  virtual Result<void> emit_all(std::string_view event, std::string payload_json) = 0;
  // The same for an act (a hotkey press), which is done once: handed to the pages subscribed
  // to its name when it is sent, and, when none is and `keep_unheard`, kept for the first page
  // to subscribe.
  virtual Result<void> emit_act(std::string_view event, std::string payload_json, bool keep_unheard = true) {
    (void)keep_unheard;
    return emit_all(event, std::move(payload_json));
  }
  // The same as emit_all, handed to the page of the window `first_label` before the others.
  // The pages share one web process, which takes them one after another: the page about to be
  // shown with the payload then has it before the others work on theirs.
  virtual Result<void> emit_all_first(std::string_view event, std::string payload_json, std::string_view first_label) {
    (void)first_label;
    return emit_all(event, std::move(payload_json));
  }

  // For how long the page in the window `label` has been taking `event`: since its current
  // document first subscribed to it, which is when the events of that name kept for it were
  // handed over. None while it has not yet, or when there is no such window. Main thread.
  virtual std::optional<std::chrono::milliseconds> page_hears_for(std::string_view label, std::string_view event) = 0;

  // Runs `task` on the main thread, after the tasks posted before it. Any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Runs `task` on the main thread and waits for it. Never call it from the main thread
  // itself (it then runs the task at once).
  virtual void run_on_main_sync(const std::function<void()>& task) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs `task` on the main thread once `ms` milliseconds have passed; dropped at exit.
  // Main thread.
  virtual void run_on_main_after(uint32_t ms, std::function<void()> task) = 0;

  // Asks the application to end with `code`; the Exit run event is delivered first.
  virtual void exit(int code) = 0;
  // Ends through the Exit run event like exit(0), then executes the program anew.
  virtual void restart() = 0;

  // The framework's X connection (see x11_hooks.h); nullptr in unit tests.
  virtual X11Hooks* x11() { return nullptr; }

  // Whether a compositing manager owns the windows' screen (_NET_WM_CM_S<n>); without one a
  // transparent window is black where it is clear. Main thread.
  virtual bool compositor_present() { return true; }

  // Package version ("0.1.0") and application identifier ("com.nimra.desktop").
  virtual const std::string& version() const = 0;
  virtual const std::string& identifier() const = 0;

  // A facility's settings from the configuration as compact JSON ("null" when it has none);
  // "updater" gets {"endpoints": [...], "pubkey": "..."}.
  virtual std::string plugin_settings(std::string_view /*plugin*/) const { return "null"; }

  // The default window icon (the compiled-in blue sphere) scaled to size x size, for the
  // tray. Any thread.
  virtual Result<RgbaImage> window_icon(uint32_t /*size*/) const { return error("no window icon"); }

  // Managed state: one value per type, registered before the event loop runs.
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(managed_mutex_);
    managed_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  std::shared_ptr<T> state() {
    std::lock_guard lock(managed_mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    return it == managed_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::mutex managed_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;
};

// Answers one invoke, exactly once, from any thread. Later calls are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json) = 0;    // success: compact JSON text ("null", "true", "{...}")
  virtual void reject(std::string message) = 0;  // failure: the error text (sent as a JSON string)
};

// One command call from a page.
struct InvokeRequest {
  std::string command;
  std::string window_label;  // the calling window
  // The arguments as the page sent them: the raw JSON text of the arguments object, or a byte
  // body when the page sent an ArrayBuffer or typed array.
  std::string args_json = "{}";
  bool bytes_payload = false;
  std::shared_ptr<Responder> responder;
  // Sends a message to a channel that the calling page opened (NativeIpc.channel), from any
  // thread; messages to one channel arrive in order. Fails once the page is gone.
  std::function<Result<void>(uint64_t channel_id, std::string json)> send_to_channel;
};

// The shell's command handler: true when it took the request (and answered it, or will);
// false leaves it to the framework, which answers "Command {} not found".
using CommandHandler = std::function<bool(AppHandle& app, InvokeRequest& request)>;

enum class RunEvent { Ready, Exit, Exited };
using RunEventHandler = std::function<void(AppHandle& app, RunEvent event)>;
using SetupHook = std::function<void(AppHandle& app)>;

}  // namespace nimra::fw
