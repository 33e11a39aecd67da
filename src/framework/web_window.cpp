#include "framework/web_window.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "common/log.h"
#include "framework/app_core.h"
#include "framework/page_background.h"

namespace nimra::fw {
namespace {
// An unmanaged window tries for the keyboard this often, for up to a second and a half, while
// another client holds it.
constexpr guint kKeyboardGrabRetryMs = 15;
constexpr unsigned kKeyboardGrabTries = 100;
// cairo hands the X server what it draws through pools of shared memory, one set per display,
// each eight times the size of the block it was made for. A pool goes back to the system only
// when cairo frees or makes a block and finds the whole pool free then. A full-screen window
// (the 4K selection overlay) draws through blocks of 32 MB; once it is gone, its pool stays
// with the pages it touched until some later drawing happens to find it free, which may be
// never: every later overlay then touches pages elsewhere in it. Making and freeing one small
// block, once the server has taken everything sent (so blocks waiting on it are free), lets
// every free pool go.
void release_free_drawing_memory() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const int screen = DefaultScreen(display);
  XSync(display, False);
  cairo_surface_t* root =
      cairo_xlib_surface_create(display, RootWindow(display, screen), DefaultVisual(display, screen), 1, 1);
  cairo_surface_t* block = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_surface_destroy(block);
  cairo_surface_finish(root);
  cairo_surface_destroy(root);
}

}  // namespace

WebWindow::WebWindow(AppCore& app, std::string label)
    : app_(app), label_(std::move(label)), page_(app, *this), shape_(app), showing_(*this) {}

WebWindow::~WebWindow() = default;

Result<std::shared_ptr<WebWindow>> WebWindow::create(AppCore& app, const WindowSpec& spec) {
  std::shared_ptr<WebWindow> window(new WebWindow(app, spec.label));
  if (auto built = window->build(spec); !built) return error(built.error());
  return window;
}

Result<void> WebWindow::build(const WindowSpec& spec) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, spec.title.c_str());
  // The role is how the shell's own tests and the window manager tell the windows apart.
  gtk_window_set_role(window_, label_.c_str());

  const int s = std::max(1, gtk_widget_get_scale_factor(widget));
  double width = spec.width, height = spec.height;
  if (spec.physical_size) {
    width = static_cast<double>(spec.physical_size->width) / s;
    height = static_cast<double>(spec.physical_size->height) / s;
  }
  const int w = std::max(1, static_cast<int>(std::lround(width)));
  const int h = std::max(1, static_cast<int>(std::lround(height)));
  gtk_window_set_default_size(window_, w, h);
  if (spec.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(spec.min_size->first));
    geometry.min_height = static_cast<int>(std::lround(spec.min_size->second));
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_keep_above(window_, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window_, spec.focused);
  if (spec.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  shape_.attach(window_);
  showing_.attach(window_);
  if (spec.position) {
    gtk_window_move(window_, spec.position->x / s, spec.position->y / s);
    showing_.moved(spec.position->x / s, spec.position->y / s);
  }
  if (spec.transparent) {
    // A 32-bit visual, and no background of GTK's own: the page paints everything.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  } else {
    // The toolkit's frames under the view, before the view has drawn, in the page's background
    // rather than the theme's grey.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = std::string("window { background-color: ") + kOpaquePageBackgroundCss + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);

  // A window whose page is held back at start gets its view only when the page is to load: a
  // view is a page in the one web process from the moment it is made, and three of them made
  // beside the chat's took that process from the chat's load and first render. Until then the
  // window holds the view's size itself (a window that cannot be resized is as large as what
  // it holds).
  if (page_.held_at_start(spec) || spec.view_after_map) {
    view_spec_ = spec;
    if (!spec.resizable) gtk_widget_set_size_request(widget, w, h);
  } else {
    make_view(spec, w, h);
  }
  // Realised now, shown or not: the window exists on the X server with its role, hints and
  // visual from the start, and the hidden ones are ready to appear at once.
  gtk_widget_realize(widget);
  if (spec.unmanaged) {
    unmanaged_ = true;
    gdk_window_set_override_redirect(gtk_widget_get_window(widget), TRUE);
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map), this);
  }
  if (!spec.transparent) {
    // And what X paints the moment the window maps, before any client has drawn.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(widget), &kOpaquePageBackground);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (page_.view()) {
    for (const auto& hook : app_.view_hooks()) hook(page_.view(), label_);
  }

  if (spec.view_after_map) {
    view_after_map_ = true;
    WindowSpec held = spec;
    held.visible = false;
    held.page_waits_for_show = true;
    page_.start(held);
    return {};
  }
  page_.start(spec);
  if (spec.visible) showing_.show_at_start();
  return {};
}

void WebWindow::make_view(const WindowSpec& spec, int width, int height) {
  GtkWidget* view_widget = page_.build(spec);
  showing_.watch(page_.view());
  if (!spec.resizable) gtk_widget_set_size_request(view_widget, width, height);

  // Seen before WebKit's own handlers, and passed on: the page keeps every mouse event.
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_widget, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(on_motion), this);

  gtk_container_add(GTK_CONTAINER(window_), view_widget);
  gtk_widget_show(view_widget);
}

void WebWindow::make_held_view() {
  if (!view_spec_ || destroyed()) return;
  const WindowSpec spec = std::move(*view_spec_);
  view_spec_.reset();
  GtkWidget* widget = GTK_WIDGET(window_);
  // The size the window held for its view, as it was last asked for, goes to the view.
  int width = -1, height = -1;
  gtk_widget_get_size_request(widget, &width, &height);
  if (!spec.resizable) gtk_widget_set_size_request(widget, -1, -1);
  make_view(spec, width, height);
  // Into a window that is already on the X server, as the views made with their window are.
  if (gtk_widget_get_realized(widget)) gtk_widget_realize(GTK_WIDGET(page_.view()));
  if (early_escape_) {
    auto on_escape = std::move(*early_escape_);
    early_escape_.reset();
    early_input_ = std::make_unique<EarlyInput>(widget, GTK_WIDGET(page_.view()), std::move(on_escape));
  }
  for (const auto& hook : app_.view_hooks()) hook(page_.view(), label_);
}

bool WebWindow::load_held_page() {
  if (destroyed()) return false;
  const bool mapped = showing_.state() != WindowShowing::State::Hidden;
  if (!page_.may_load_held(mapped)) return false;
  make_held_view();
  return page_.load_held(mapped);
}

void WebWindow::load_unchecked(const std::string& uri) {
  make_held_view();
  page_.load_unchecked(uri);
}

void WebWindow::page_became_ready() {
  app_.page_started(*this);
  if (page_.composited() && !shown()) showing_.paint_ahead_soon();
}

// -- window operations --------------------------------------------------------------------

Result<void> WebWindow::check_alive() const {
  if (destroyed()) return error("the " + label_ + " window is gone");
  return {};
}

int WebWindow::scale() const {
  return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

// Window operations belong to the main thread; a call from elsewhere is carried there and
// waited for, so callers on other threads get the same answers.
#define NIMRA_ON_MAIN(type, call)                         \
  if (!app_.on_main_thread()) {                           \
    std::optional<type> out;                              \
    app_.run_on_main_sync([&] { out.emplace(call); });    \
    if (!out) return error("the application is exiting"); \
    return std::move(*out);                               \
  }

Result<void> WebWindow::show() {
  NIMRA_ON_MAIN(Result<void>, show());
  if (auto alive = check_alive(); !alive) return alive;
  // In place before the window maps, but for a window that maps without it.
  if (page_.may_load_held(true) && !view_after_map_) make_held_view();
  const bool was_mapped = gtk_widget_get_mapped(GTK_WIDGET(window_));
  showing_.show(page_.bridge_ready() && !backdrop_);
  // Mapped by the X server with this request, no window manager in between: the keyboard is
  // taken right after it, before a key pressed as it appears goes to the window that had it.
  if (unmanaged_ && !was_mapped) {
    ++map_count_;
    grab_keyboard(kKeyboardGrabTries);
  }
  if (view_after_map_ && view_spec_) {
    // The map goes to the X server before the view is made and mapped into the window.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
    make_held_view();
  }
  load_held_page();  // a window shown early does not wait for the others
  return {};
}

Result<void> WebWindow::hide() {
  NIMRA_ON_MAIN(Result<void>, hide());
  if (auto alive = check_alive(); !alive) return alive;
  press_.reset();
  drag_.reset();
  showing_.hide();
  return {};
}

Result<void> WebWindow::unminimize() {
  NIMRA_ON_MAIN(Result<void>, unminimize());
  if (auto alive = check_alive(); !alive) return alive;
  gtk_window_deiconify(window_);
  return {};
}

Result<void> WebWindow::set_focus() {
  NIMRA_ON_MAIN(Result<void>, set_focus());
  if (auto alive = check_alive(); !alive) return alive;
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!shown()) return {};  // focusing never shows a hidden window
  gtk_widget_realize(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // A real server timestamp: window managers with focus-stealing prevention refuse
  // activation requests stamped with "no time" or with a time older than the user's last input.
  guint32 stamp = GDK_CURRENT_TIME;
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    stamp = gdk_x11_get_server_time(gdk_window);
    gdk_x11_window_set_user_time(gdk_window, stamp);
  }
  gtk_window_present_with_time(window_, stamp);
  if (WebKitWebView* view = page_.view()) gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

Result<void> WebWindow::close() {
  NIMRA_ON_MAIN(Result<void>, close());
  if (auto alive = check_alive(); !alive) return alive;
  // Gone at once for everyone asking (its label is free again), destroyed from the main loop:
  // a page that asks for its own window to close is inside one of the view's own callbacks.
  closing_ = true;
  page_.close();
  showing_.closed();
  std::weak_ptr<WebWindow> weak = weak_from_this();
  app_.run_on_main([weak] {
    if (auto w = weak.lock()) w->destroy_now();
  });
  return {};
}

Result<void> WebWindow::hold_early_input(std::function<void()> on_escape) {
  if (auto alive = check_alive(); !alive) return alive;
  if (!page_.view()) {
    // Held from the moment the view is made, before any input can reach it.
    early_escape_ = std::move(on_escape);
    return {};
  }
  early_input_ = std::make_unique<EarlyInput>(GTK_WIDGET(window_), GTK_WIDGET(page_.view()), std::move(on_escape));
  return {};
}

void WebWindow::release_early_input() {
  early_escape_.reset();
  if (!early_input_) return;
  // Off this object before it hands anything on: what it hands may reach code that asks again.
  auto input = std::move(early_input_);
  input->release();
}

Result<bool> WebWindow::is_visible() {
  NIMRA_ON_MAIN(Result<bool>, is_visible());
  if (auto alive = check_alive(); !alive) return error(alive.error());
  return shown();
}

Result<bool> WebWindow::is_focused() {
  NIMRA_ON_MAIN(Result<bool>, is_focused());
  if (auto alive = check_alive(); !alive) return error(alive.error());
  return static_cast<bool>(gtk_window_has_toplevel_focus(window_));
}

Result<bool> WebWindow::is_minimized() {
  NIMRA_ON_MAIN(Result<bool>, is_minimized());
  if (auto alive = check_alive(); !alive) return error(alive.error());
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<PhysicalPosition> WebWindow::outer_position() {
  NIMRA_ON_MAIN(Result<PhysicalPosition>, outer_position());
  if (auto alive = check_alive(); !alive) return error(alive.error());
  const int s = scale();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return PhysicalPosition{frame.x * s, frame.y * s};
  }
  // Not on screen: the place it will appear at.
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return PhysicalPosition{x * s, y * s};
}

Result<PhysicalSize> WebWindow::outer_size() {
  NIMRA_ON_MAIN(Result<PhysicalSize>, outer_size());
  if (auto alive = check_alive(); !alive) return error(alive.error());
  const int s = scale();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return PhysicalSize{static_cast<uint32_t>(std::max(0, frame.width * s)),
                        static_cast<uint32_t>(std::max(0, frame.height * s))};
  }
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, w * s)), static_cast<uint32_t>(std::max(0, h * s))};
}

Result<double> WebWindow::scale_factor() {
  NIMRA_ON_MAIN(Result<double>, scale_factor());
  if (auto alive = check_alive(); !alive) return error(alive.error());
  return static_cast<double>(scale());
}

Result<void> WebWindow::set_position(PhysicalPosition position) {
  NIMRA_ON_MAIN(Result<void>, set_position(position));
  if (auto alive = check_alive(); !alive) return alive;
  showing_.end_painting_ahead();  // moved while shown only for its first paint, it would forget the place
  const int s = scale();
  gtk_window_move(window_, position.x / s, position.y / s);
  showing_.moved(position.x / s, position.y / s);
  return {};
}

Result<void> WebWindow::set_size(PhysicalSize size) {
  NIMRA_ON_MAIN(Result<void>, set_size(size));
  if (auto alive = check_alive(); !alive) return alive;
  showing_.end_painting_ahead();
  const int s = scale();
  int frame_w = 0, frame_h = 0;  // what the window manager adds around the content
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    frame_w = std::max(0, frame.width - gdk_window_get_width(gdk_window));
    frame_h = std::max(0, frame.height - gdk_window_get_height(gdk_window));
  }
  const int w = std::max(1, static_cast<int>(size.width) / s - frame_w);
  const int h = std::max(1, static_cast<int>(size.height) / s - frame_h);
  gtk_window_resize(window_, w, h);
  if (!gtk_window_get_resizable(window_)) {
    // On whichever holds the window's size: the view, or the window while it has none yet.
    WebKitWebView* view = page_.view();
    gtk_widget_set_size_request(view ? GTK_WIDGET(view) : GTK_WIDGET(window_), w, h);
  }
  return {};
}

Result<void> WebWindow::on_event(WindowEventHandler handler) {
  NIMRA_ON_MAIN(Result<void>, on_event(handler));
  if (auto alive = check_alive(); !alive) return alive;
  handlers_.push_back(std::move(handler));
  return {};
}

Result<void> WebWindow::set_outline(double inset, double radius) {
  NIMRA_ON_MAIN(Result<void>, set_outline(inset, radius));
  if (auto alive = check_alive(); !alive) return alive;
  return shape_.set_outline(inset, radius);
}

Result<void> WebWindow::set_outline_parts(std::vector<OutlinePart> parts) {
  NIMRA_ON_MAIN(Result<void>, set_outline_parts(std::move(parts)));
  if (auto alive = check_alive(); !alive) return alive;
  return shape_.set_parts(std::move(parts));
}

Result<void> WebWindow::set_backdrop_from_screen(PhysicalPosition at, PhysicalSize size, const Tint& tint) {
  NIMRA_ON_MAIN(Result<void>, set_backdrop_from_screen(at, size, tint));
  if (auto alive = check_alive(); !alive) return alive;
  auto made = WindowBackdrop::from_screen(gtk_widget_get_window(GTK_WIDGET(window_)), at, size, tint, scale());
  if (!made) return error(made.error());
  backdrop_ = std::move(*made);
  return {};
}

Result<void> WebWindow::set_backdrop_from_picture(std::shared_ptr<SharedPixels> argb, PhysicalSize size,
                                                  const Tint& tint) {
  NIMRA_ON_MAIN(Result<void>, set_backdrop_from_picture(argb, size, tint));
  if (auto alive = check_alive(); !alive) return alive;
  auto made = WindowBackdrop::from_picture(gtk_widget_get_window(GTK_WIDGET(window_)), std::move(argb), size, tint,
                                           scale());
  if (!made) return error(made.error());
  backdrop_ = std::move(*made);
  return {};
}

#undef NIMRA_ON_MAIN

Result<unsigned long> WebWindow::backdrop_source() {
  if (auto alive = check_alive(); !alive) return error(alive.error());
  if (!backdrop_) return error("the window has no backdrop");
  return backdrop_->source();
}

void WebWindow::drop_backdrop_source() {
  if (backdrop_) backdrop_->drop_source();
}

Result<void> WebWindow::lay_on_backdrop(const BackdropPatch& patch) {
  if (auto alive = check_alive(); !alive) return alive;
  if (!backdrop_) return error("the window has no backdrop");
  return backdrop_->lay(patch);
}

void WebWindow::lift_backdrop_patch() {
  if (backdrop_ && !destroyed()) backdrop_->lift();
}

namespace {

struct PageSnapshot {
  std::weak_ptr<WebWindow> window;
  PhysicalPosition at;
  PhysicalSize size;
  int scale = 1;
  std::function<void(Result<BackdropPatch>)> done;
};

// The part of a snapshot (an image surface of the view's size in logical or physical pixels)
// at `at`, `size` physical pixels, as premultiplied ARGB.
Result<BackdropPatch> cut_snapshot(cairo_surface_t* surface, const PageSnapshot& shot) {
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    return error("the page's picture is not of a known kind");
  }
  cairo_surface_flush(surface);
  BackdropPatch patch{shot.at.x, shot.at.y, shot.size.width, shot.size.height, {}};
  patch.argb.assign(static_cast<size_t>(patch.width) * patch.height * 4, 0);
  // Drawn through cairo, so a picture in logical pixels is brought to physical ones as GTK
  // would draw it, and whatever lies outside the view stays clear.
  cairo_surface_t* out = cairo_image_surface_create_for_data(patch.argb.data(), CAIRO_FORMAT_ARGB32,
                                                             static_cast<int>(patch.width),
                                                             static_cast<int>(patch.height),
                                                             static_cast<int>(patch.width) * 4);
  cairo_t* cr = cairo_create(out);
  // A picture in physical pixels carries the scale as its device scale: either way one
  // logical pixel of it covers `scale` physical ones.
  cairo_translate(cr, -shot.at.x, -shot.at.y);
  cairo_scale(cr, shot.scale, shot.scale);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_finish(out);
  cairo_surface_destroy(out);
  if (!drawn) return error("the page's picture could not be cut");
  return patch;
}

}  // namespace

void WebWindow::snapshot_page(PhysicalPosition at, PhysicalSize size, std::function<void(Result<BackdropPatch>)> done) {
  if (auto alive = check_alive(); !alive) return done(error(alive.error()));
  WebKitWebView* web_view = view();
  if (!web_view) return done(error("the window has no page yet"));
  if (size.width == 0 || size.height == 0 || size.width > 4096 || size.height > 4096) {
    return done(error("a picture of the page needs a size"));
  }
  auto* shot = new PageSnapshot{weak_from_this(), at, size, scale(), std::move(done)};
  webkit_web_view_get_snapshot(
      web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PageSnapshot> shot(static_cast<PageSnapshot*>(data));
        GError* failure = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure);
        auto window = shot->window.lock();
        if (!surface) {
          std::string why = failure ? failure->message : "no picture";
          if (failure) g_error_free(failure);
          return shot->done(error("the page could not be pictured: " + why));
        }
        if (!window || window->destroyed()) {
          cairo_surface_destroy(surface);
          return shot->done(error("the window is gone"));
        }
        auto cut = cut_snapshot(surface, *shot);
        cairo_surface_destroy(surface);
        shot->done(std::move(cut));
      },
      shot);
}

void WebWindow::emit(WindowEvent event) {
  // A handler may add handlers while we deliver; it sees only the next event.
  const auto handlers = handlers_;
  for (const auto& handler : handlers) {
    try {
      handler(event);
    } catch (const std::exception& e) {
      log_err("a window event handler of " + label_ + " failed: " + e.what());
    } catch (...) {
      log_err("a window event handler of " + label_ + " failed");
    }
  }
}

void WebWindow::destroy_now() {
  if (!window_) return;
  gtk_widget_destroy(GTK_WIDGET(window_));
  // Once the view and its window have let go of what they drew with (from an idle of its own:
  // the web view hands back its last frames from the main loop).
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        release_free_drawing_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

// -- dragging -----------------------------------------------------------------------------

Result<void> WebWindow::start_dragging() {
  if (auto alive = check_alive(); !alive) return alive;
  if (!press_) return {};  // the button is already up: the press was a click, leave it be
  // A second request during the same press (the page asks on every press, and a late one can
  // arrive after the window has followed the pointer) keeps the drag as it is; taking the
  // window's new place as the origin would make it jump by what it has already moved.
  if (drag_) return {};
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window && pointer) {
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0) {
      press_.reset();
      return {};
    }
  }
  // We move the window ourselves instead of handing the pointer to the window manager: the
  // page keeps receiving its move and release events, so its own click logic still works.
  Drag drag;
  drag.root_x = press_->root_x;
  drag.root_y = press_->root_y;
  gtk_window_get_position(window_, &drag.window_x, &drag.window_y);
  drag_ = drag;
  // The request comes from the page, after the press: on a busy machine the pointer may have
  // moved on meanwhile, and if it now stands still no motion event would ever bring the window
  // along. Catch up with where the pointer is now.
  if (pointer) {
    int pointer_x = 0;
    int pointer_y = 0;
    gdk_device_get_position(pointer, nullptr, &pointer_x, &pointer_y);
    const int x = drag.window_x + static_cast<int>(std::lround(pointer_x - drag.root_x));
    const int y = drag.window_y + static_cast<int>(std::lround(pointer_y - drag.root_y));
    if (x != drag.window_x || y != drag.window_y) gtk_window_move(window_, x, y);
  }
  return {};
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
    w->press_ = Press{event->x_root, event->y_root, event->time};
    w->drag_.reset();
  }
  return FALSE;
}

gboolean WebWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (event->button == GDK_BUTTON_PRIMARY) {
    const bool dragged = w->drag_.has_value();
    w->press_.reset();
    w->drag_.reset();
    if (dragged) w->emit(WindowEvent{WindowEvent::Kind::DragEnded, {}, {}, {}});
  }
  return FALSE;
}

gboolean WebWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (!w->drag_) return FALSE;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    w->drag_.reset();
    w->press_.reset();
    w->emit(WindowEvent{WindowEvent::Kind::DragEnded, {}, {}, {}});
    return FALSE;
  }
  const int x = w->drag_->window_x + static_cast<int>(std::lround(event->x_root - w->drag_->root_x));
  const int y = w->drag_->window_y + static_cast<int>(std::lround(event->y_root - w->drag_->root_y));
  gtk_window_move(w->window_, x, y);
  return FALSE;
}

// -- window signals -----------------------------------------------------------------------

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->app_.shutting_down()) return FALSE;
  bool prevented = false;
  WindowEvent event{WindowEvent::Kind::CloseRequested, {}, {}, [&prevented] { prevented = true; }};
  w->emit(event);
  return prevented ? TRUE : FALSE;
}

gboolean WebWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Taken at the show already; a grab that the server ended meanwhile is taken again.
  ++w->map_count_;
  w->grab_keyboard(kKeyboardGrabTries);
  return FALSE;
}

void WebWindow::grab_keyboard(unsigned tries_left) {
  if (destroyed() || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  // Every key to this window, whichever of the shell's windows has the focus: the focus itself
  // stays where it is, and is there again once the grab ends with the window's unmap.
  const GdkGrabStatus status =
      gdk_seat_grab(seat, gdk_window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr, nullptr);
  if (status == GDK_GRAB_SUCCESS || tries_left == 0) {
    if (status != GDK_GRAB_SUCCESS) log_err("the " + label_ + " window could not take the keyboard");
    return;
  }
  struct Again {
    std::weak_ptr<WebWindow> window;
    uint64_t map;
    unsigned tries_left;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kKeyboardGrabRetryMs,
      [](gpointer data) -> gboolean {
        auto* again = static_cast<Again*>(data);
        if (auto w = again->window.lock(); w && w->map_count_ == again->map) w->grab_keyboard(again->tries_left);
        return G_SOURCE_REMOVE;
      },
      new Again{weak_from_this(), map_count_, tries_left - 1}, [](gpointer data) { delete static_cast<Again*>(data); });
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->shape_.detach();
  w->early_input_.reset();
  w->early_escape_.reset();
  w->page_.window_destroyed();
  w->press_.reset();
  w->drag_.reset();
  w->backdrop_.reset();  // its pixmap lives on the window's display, which outlives this
  w->showing_.detach();
  w->window_ = nullptr;
  w->emit(WindowEvent{WindowEvent::Kind::Destroyed, {}, {}, {}});
  w->app_.forget_window(w);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->showing_.state() == WindowShowing::State::PaintingAhead)
    return FALSE;  // placed by no window manager, and seen by no one
  auto position = w->outer_position();
  auto size = w->outer_size();
  if (position && (!w->last_position_ || *w->last_position_ != *position)) {
    w->last_position_ = *position;
    w->emit(WindowEvent{WindowEvent::Kind::Moved, *position, {}, {}, w->drag_.has_value()});
  }
  // On every configure: the X window's own size can change while the requested size does not
  // (a window realised hidden gets its real size when it is first mapped).
  w->shape_.apply();
  if (size && (!w->last_size_ || *w->last_size_ != *size)) {
    w->last_size_ = *size;
    w->emit(WindowEvent{WindowEvent::Kind::Resized, {}, *size, {}});
  }
  return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  static_cast<WebWindow*>(self)->emit(WindowEvent{WindowEvent::Kind::Focused, {}, {}, {}});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  static_cast<WebWindow*>(self)->emit(WindowEvent{WindowEvent::Kind::Unfocused, {}, {}, {}});
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer) {
  return FALSE;
}

}  // namespace nimra::fw
