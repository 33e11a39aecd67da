#pragma once

// One top-level GTK window holding one page (WebPage): the window's operations and events and
// the native drag. How it is on the screen is WindowShowing's, its shape on the X server
// WindowShape's and the overlay's backdrop WindowBackdrop's. Positions and sizes are physical
// pixels; GTK works in logical ones, so they are scaled by the window's scale factor here.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/early_input.h"
#include "framework/web_page.h"
#include "framework/window_backdrop.h"
#include "framework/window_shape.h"
#include "framework/window_showing.h"

namespace nimra::fw {

class AppCore;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  static Result<std::shared_ptr<WebWindow>> create(AppCore& app, const WindowSpec& spec);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<bool> is_minimized() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> on_event(WindowEventHandler handler) override;
  Result<void> set_outline(double inset, double radius) override;
  Result<void> set_backdrop_from_screen(PhysicalPosition at, PhysicalSize size, const Tint& tint) override;
  Result<void> set_backdrop_from_picture(std::shared_ptr<SharedPixels> argb, PhysicalSize size,
                                         const Tint& tint) override;
  Result<unsigned long> backdrop_source() override;
  void drop_backdrop_source() override;
  Result<void> lay_on_backdrop(const BackdropPatch& patch) override;
  void lift_backdrop_patch() override;
  void snapshot_page(PhysicalPosition at, PhysicalSize size, std::function<void(Result<BackdropPatch>)> done) override;
  Result<void> hold_early_input(std::function<void()> on_escape) override;
  void release_early_input() override;

  // -- framework internals, main thread -------------------------------------------------
  GtkWindow* gtk_window() const { return window_; }
  WebPage& page() { return page_; }
  WindowShape& shape() { return shape_; }
  WindowShowing& showing() { return showing_; }
  WebKitWebView* view() const { return page_.view(); }
  bool destroyed() const { return window_ == nullptr || closing_; }
  // Shown by the shell: mapped, and not only for its page's first paint.
  bool shown() const { return window_ != nullptr && showing_.shown(); }
  // Whether its page may paint unseen before the window is first shown (WindowShowing).
  bool may_paint_unseen() const { return !destroyed() && page_.bridge_ready() && !backdrop_; }
  // Mapped past the window manager (WindowSpec::unmanaged).
  bool unmanaged() const { return unmanaged_; }
  // The page's bridge has announced itself.
  void page_became_ready();

  // The page's side of the bridge (WebPage).
  bool bridge_ready() const { return page_.bridge_ready(); }
  uint64_t bridge_ready_count() const { return page_.bridge_ready_count(); }
  uint64_t events_delivered() const { return page_.events_delivered(); }
  void deliver_event(const std::string& event, const std::shared_ptr<const std::string>& payload, bool keep = true,
                     const HeldEvents::Claim& claim = {}) {
    page_.deliver_event(event, payload, keep, claim);
  }
  std::optional<int64_t> heard_since(const std::string& event) const { return page_.heard_since(event); }
  bool subscribed(const std::string& event) const { return page_.subscribed(event); }
  void accept_subscription(uint64_t id, std::string event) { page_.accept_subscription(id, std::move(event)); }
  void end_subscription(uint64_t id) { page_.end_subscription(id); }
  void deliver_channel(uint64_t generation, uint64_t channel, const std::string& payload) {
    page_.deliver_channel(generation, channel, payload);
  }
  // Loads an address without the navigation policy (the test build's foreign-page checks).
  void load_unchecked(const std::string& uri);
  // Starts loading the page that a hidden window held back at start-up, if it still holds one
  // (one held until the window is shown only once it is): whether it did.
  bool load_held_page();

  // Native dragging: moves the window with the pointer while the primary button is held.
  Result<void> start_dragging();
  // What the page draws beyond set_outline's outline (a badge at the dot's edge), as rounded
  // rectangles in logical pixels; each call replaces the last, an empty list leaves the outline
  // alone. Refused for a window the shell gave no outline.
  using OutlinePart = WindowShape::Part;
  Result<void> set_outline_parts(std::vector<OutlinePart> parts);
  // Destroys the GTK window without asking the window's close rules (teardown at exit).
  void destroy_now();

 private:
  WebWindow(AppCore& app, std::string label);
  Result<void> build(const WindowSpec& spec);
  // The page's view, in the window, `width` by `height` logical pixels when the window cannot
  // be resized.
  void make_view(const WindowSpec& spec, int width, int height);
  // The view of a page held back at start, once it is to load; nothing when it has one.
  void make_held_view();
  Result<void> check_alive() const;
  int scale() const;
  void emit(WindowEvent event);

  // GTK callbacks.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  // An unmanaged window's keyboard: taken once it is mapped, tried again for a while when
  // another client still holds it (the key press that opened the window, say).
  void grab_keyboard(unsigned tries_left);

  AppCore& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebPage page_;
  WindowShape shape_;
  WindowShowing showing_;
  std::unique_ptr<WindowBackdrop> backdrop_;
  std::vector<WindowEventHandler> handlers_;
  bool closing_ = false;  // closed, waiting for the main loop to destroy it
  bool unmanaged_ = false;
  uint64_t map_count_ = 0;  // which map a keyboard grab tried again later is for
  // What the view not made yet is to be, while the page is held back at start.
  std::optional<WindowSpec> view_spec_;
  bool view_after_map_ = false;  // WindowSpec::view_after_map
  // hold_early_input's keeper, while it holds.
  std::unique_ptr<EarlyInput> early_input_;
  // Asked for before the window had its view (WindowSpec::view_after_map): held once it has.
  std::optional<std::function<void()>> early_escape_;

  // Last reported geometry, so Moved and Resized fire on changes only.
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;

  // The primary button as the web view saw it, and a drag in progress.
  struct Press {
    double root_x = 0, root_y = 0;
    guint32 time = 0;
  };
  std::optional<Press> press_;
  struct Drag {
    double root_x = 0, root_y = 0;   // pointer at the press
    int window_x = 0, window_y = 0;  // window position (logical) at the press
  };
  std::optional<Drag> drag_;
};

}  // namespace nimra::fw
