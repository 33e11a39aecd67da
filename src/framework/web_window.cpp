#include "framework/web_window.h"

#include <cairo-xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
// after gdkx.h, which brings Xlib
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/log.h"
#include "framework/app_core.h"
#include "framework/bridge_protocol.h"
#include "framework/invoke_bridge.h"
#include "framework/navigation.h"
#include "framework/page_script.h"

namespace nimra::fw {
namespace {

// A text of the page's message exactly as the page had it, or nullopt when the property is
// missing or not a string. WebKit's conversions to C text stop at U+0000 and at a lone
// surrogate, so the text is read through its JSON form, which spells both out.
std::optional<std::string> text_property(JSCValue* object, const char* name) {
  std::optional<std::string> out;
  JSCValue* value = jsc_value_object_get_property(object, name);
  if (value && jsc_value_is_string(value)) {
    char* json = jsc_value_to_json(value, 0);
    if (json) out = decode_page_text(json);
    g_free(json);
  }
  if (value) g_object_unref(value);
  return out;
}

bool bool_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool out = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  return out;
}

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

NavigationCause cause_of(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationCause::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationCause::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationCause::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationCause::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationCause::FormResubmitted;
    default:
      return NavigationCause::Other;
  }
}

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& encoded) {
  JSCContext* ctx = jsc_value_get_context(message);
  GBytes* bytes = g_bytes_new(encoded.data(), encoded.size());
  JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

WebWindow::WebWindow(AppCore& app, std::string label) : app_(app), label_(std::move(label)) {}

WebWindow::~WebWindow() {
  // Only reached on the main thread once the window is gone, or at exit after the loop ended.
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
}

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
  if (spec.position) {
    gtk_window_move(window_, spec.position->x / s, spec.position->y / s);
    unmapped_move_ = std::make_pair(spec.position->x / s, spec.position->y / s);
  }
  if (spec.transparent) {
    // A 32-bit visual, and no background of GTK's own: the page paints everything.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  // The web view, with a user-content manager of its own: the bridge's messages then tell
  // which window sent them.
  content_ = webkit_user_content_manager_new();
  const std::string script = page_script(label_, app_.invoke_key(), app_.delivery_key());
  const char* const own_pages[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  if (spec.transparent) {
    // The page's own stylesheet gives its body a dark background until its script has marked it
    // clear; a see-through window must never paint that frame.
    WebKitUserStyleSheet* clear = webkit_user_style_sheet_new("html, body { background: transparent !important; }",
                                                              WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, own_pages, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, clear);
    webkit_user_style_sheet_unref(clear);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_script_message), this);

  // An opaque page is painted on the CPU: compositing gives a view a GL context, and where GL
  // is done in software (no GPU, a virtual display) that costs the web process far more memory
  // and start-up time than these light, mostly idle pages are worth. A page that is partly
  // clear must be composited, or what it painted before stays in its window. (The choice is
  // made once: a view switched later stops showing its page's updates.)
  WebKitSettings* settings = app_.new_web_settings(spec.transparent);
  composited_ = spec.transparent;
  GtkWidget* view_widget = nullptr;
  if (WebKitWebView* first = app_.first_view()) {
    // Related to the first view: the same web process serves every window.
    view_widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager", content_,
                                "settings", settings, "is-controlled-by-automation", app_.automation(), nullptr));
  } else {
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                          "user-content-manager", content_, "settings", settings,
                                          "is-controlled-by-automation", app_.automation(), nullptr));
  }
  g_object_unref(settings);  // the view holds it
  view_ = WEBKIT_WEB_VIEW(view_widget);
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (!spec.resizable) gtk_widget_set_size_request(view_widget, w, h);

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);
  // Seen before WebKit's own handlers, and passed on: the page keeps every mouse event.
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_widget, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_widget, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_widget, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect_after(view_widget, "draw", G_CALLBACK(on_view_drawn), this);

  gtk_container_add(GTK_CONTAINER(widget), view_widget);
  gtk_widget_show(view_widget);
  // Realised now, shown or not: the window exists on the X server with its role, hints and
  // visual from the start, and the hidden ones are ready to appear at once.
  gtk_widget_realize(widget);
  for (const auto& hook : app_.view_hooks()) hook(view_, label_);

  const std::string address = std::string(kOwnOrigin) + "/" + spec.url;
  page_waits_for_show_ = spec.page_waits_for_show && !spec.visible;
  if ((spec.visible || !app_.holding_hidden_pages()) && !page_waits_for_show_) {
    webkit_web_view_load_uri(view_, address.c_str());
  } else {
    held_page_ = address;
  }
  if (spec.visible) gtk_widget_show(widget);
  return {};
}

bool WebWindow::load_held_page() {
  if (held_page_.empty() || !view_ || destroyed()) return false;
  if (page_waits_for_show_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
  const std::string address = std::move(held_page_);
  held_page_.clear();
  webkit_web_view_load_uri(view_, address.c_str());
  return true;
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
  end_prepaint();  // shown now for real, under the window manager
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_visible(widget) && bridge_ready_ && !backdrop_) {
    veil();
    gtk_widget_show(widget);
    unveil_once_painted();
  } else {
    gtk_widget_show(widget);
  }
  unmapped_move_.reset();  // the toolkit has placed it there
  load_held_page();        // a window shown early does not wait for the others
  return {};
}

Result<void> WebWindow::hide() {
  NIMRA_ON_MAIN(Result<void>, hide());
  if (auto alive = check_alive(); !alive) return alive;
  press_.reset();
  drag_.reset();
  end_prepaint();
  gtk_widget_hide(GTK_WIDGET(window_));
  if (veiled_) unveil(veil_generation_);  // whole again for whatever shows it next
  return {};
}

// -- shown once painted ------------------------------------------------------------------------
//
// A hidden page does not paint. When its window maps again, the view first shows the page's
// last frame from before it was hidden: the previous look's picture in the panel, for a frame
// or two before the one it was just sent. So a window whose page is up maps with an empty
// shape: mapped, with its page painting as in any shown window, but with nothing of it on the
// screen. Its page is then asked for its pictures, decoded, and two frames; a picture that
// changes meanwhile (a render the page had scheduled when the window was shown) starts that
// over. The page's frames are drawn by the engine's compositor after the page has moved on, so
// the window then waits for the view to draw once more, which it does when a frame from the
// page arrives (or kDrawWaitMs at most, for a page with nothing new to draw). Then the window
// gets its shape back (the outline's cut, where it has one), and the screen goes from what was
// there before to the page as it is now: with a compositing manager from the window's own
// pixels, without one from the view's drawing when X asks the window to paint what it shows
// again. A page that does not answer is shown after kUnveilDeadlineMs all the same.

namespace {

constexpr guint kUnveilDeadlineMs = 400;
constexpr guint kDrawWaitMs = 40;

constexpr const char* kPaintedBody = R"js(
const pictures = () => Array.from(document.images, (image) => image.currentSrc || image.src).join('\n');
await new Promise((next) => setTimeout(next, 0));
for (let round = 0; round < 4; round += 1) {
  const before = pictures();
  await Promise.all(Array.from(document.images, (image) => image.decode().catch(() => undefined)));
  await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));
  if (pictures() === before) break;
}
return true;)js";

struct UnveilCall {
  std::weak_ptr<WebWindow> window;
  uint64_t generation;
};

// The X window's bounding shape: `region` in the window's logical pixels, nullptr for none.
// Given to X directly, never through the toolkit: GDK clips its own drawing to a shape it
// knows of (an empty one would stop the view drawing), and it gives the X window the shape it
// knows of again as the window maps, over the empty one.
void set_x_shape(GtkWindow* window, const cairo_region_t* region) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  if (!region) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = gdk_window_get_scale_factor(gdk_window);
  std::vector<XRectangle> rects(static_cast<size_t>(cairo_region_num_rectangles(region)));
  for (size_t i = 0; i < rects.size(); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, static_cast<int>(i), &r);
    rects[i] = XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)};
  }
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          Unsorted);
}

}  // namespace

void WebWindow::veil() {
  gtk_widget_realize(GTK_WIDGET(window_));
  veiled_ = true;
  painted_ = false;
  ++veil_generation_;
  cairo_region_t* nothing = cairo_region_create();
  set_x_shape(window_, nothing);
  cairo_region_destroy(nothing);
}

void WebWindow::unveil_once_painted() {
  const uint64_t generation = veil_generation_;
  webkit_web_view_call_async_javascript_function(
      view_, kPaintedBody, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<UnveilCall> call(static_cast<UnveilCall*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (value) g_object_unref(value);
        if (err) g_error_free(err);  // a page gone or replaced meanwhile: shown as it is
        if (auto w = call->window.lock()) w->unveil_after_next_draw(call->generation);
      },
      new UnveilCall{weak_from_this(), generation});
  unveil_later(kUnveilDeadlineMs, generation);
}

void WebWindow::unveil_after_next_draw(uint64_t generation) {
  if (!veiled_ || generation != veil_generation_) return;
  painted_ = true;
  unveil_later(kDrawWaitMs, generation);
}

gboolean WebWindow::on_view_drawn(GtkWidget*, cairo_t*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (!w->veiled_ || !w->painted_) return FALSE;
  w->painted_ = false;                      // one unveiling is enough
  w->unveil_later(0, w->veil_generation_);  // once this draw has gone out to the X server
  return FALSE;
}

void WebWindow::unveil_later(guint ms, uint64_t generation) {
  auto run = [](gpointer data) -> gboolean {
    auto* call = static_cast<UnveilCall*>(data);
    if (auto w = call->window.lock()) w->unveil(call->generation);
    return G_SOURCE_REMOVE;
  };
  auto* call = new UnveilCall{weak_from_this(), generation};
  auto drop = [](gpointer data) { delete static_cast<UnveilCall*>(data); };
  if (ms == 0) {
    g_idle_add_full(G_PRIORITY_LOW, run, call, drop);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run, call, drop);
  }
}

void WebWindow::unveil(uint64_t generation) {
  if (!veiled_ || generation != veil_generation_ || !window_) return;
  if (prepainting_) return end_prepaint();
  restore_shape();
}

void WebWindow::restore_shape() {
  veiled_ = false;
  painted_ = false;
  shaped_.reset();
  if (outline_) {
    apply_outline();
  } else {
    set_x_shape(window_, nullptr);
  }
}

// -- painted once before it is first shown -------------------------------------------------
//
// The first time a composited page paints, the engine sets up what it paints with: the
// compositor of the view, the painter's programs, the glyphs and pictures the page first
// draws. A hidden page does none of that, so the first show of a window took about 200 ms more
// than the next ones (the panel's first look after start). So once a hidden composited
// window's page is up (an opaque page is painted without the compositor), the window is
// mapped once as an override-redirect window, which the window manager neither frames, nor
// focuses, nor lists, with an empty shape, so that nothing of it reaches the screen. Its page
// paints as in a shown window; once it has (the same wait as before an unveil), the window is
// unmapped and handed back to the window manager. To the shell it stays hidden all along:
// shown() is false, and a show() or hide() meanwhile ends the prepaint first.

void WebWindow::prepaint_soon() {
  if (prepainted_) return;
  prepainted_ = true;
  auto* weak = new std::weak_ptr<WebWindow>(weak_from_this());
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) w->prepaint();
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); });
}

void WebWindow::prepaint() {
  if (destroyed() || !bridge_ready_ || backdrop_ || veiled_) return;
  GtkWidget* widget = GTK_WIDGET(window_);
  if (gtk_widget_get_visible(widget)) return;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  gdk_window_set_override_redirect(gdk_window, TRUE);
  prepainting_ = true;
  veil();
  gtk_widget_show(widget);
  unveil_once_painted();
}

void WebWindow::end_prepaint() {
  if (!prepainting_) return;
  prepainting_ = false;
  gtk_widget_hide(GTK_WIDGET(window_));
  // The toolkit places a window where it was asked to while hidden only at the window's next
  // map, which was the prepaint's: asked again, it places the window there when it is shown.
  if (unmapped_move_) gtk_window_move(window_, unmapped_move_->first, unmapped_move_->second);
  restore_shape();
  ++veil_generation_;  // the prepaint's late answers are for nobody
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_set_override_redirect(gdk_window, FALSE);
  }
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
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Result<void> WebWindow::close() {
  NIMRA_ON_MAIN(Result<void>, close());
  if (auto alive = check_alive(); !alive) return alive;
  // Gone at once for everyone asking (its label is free again), destroyed from the main loop:
  // a page that asks for its own window to close is inside one of the view's own callbacks.
  closing_ = true;
  page_->alive = false;
  gtk_widget_hide(GTK_WIDGET(window_));
  std::weak_ptr<WebWindow> weak = weak_from_this();
  app_.run_on_main([weak] {
    if (auto w = weak.lock()) w->destroy_now();
  });
  return {};
}

Result<bool> WebWindow::is_visible() {
  NIMRA_ON_MAIN(Result<bool>, is_visible());
  if (auto alive = check_alive(); !alive) return error(alive.error());
  return shown();
}

bool WebWindow::shown() const {
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && !prepainting_;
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
  end_prepaint();  // moved while shown only for its first paint, it would forget the place
  const int s = scale();
  gtk_window_move(window_, position.x / s, position.y / s);
  if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    unmapped_move_.reset();
  } else {
    unmapped_move_ = std::make_pair(position.x / s, position.y / s);
  }
  return {};
}

Result<void> WebWindow::set_size(PhysicalSize size) {
  NIMRA_ON_MAIN(Result<void>, set_size(size));
  if (auto alive = check_alive(); !alive) return alive;
  end_prepaint();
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
  if (!gtk_window_get_resizable(window_)) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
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
  if (!(inset >= 0) || !(radius >= 0)) return error("an outline needs a non-negative inset and radius");
  outline_ = Outline{inset, radius};
  if (composited_handler_ == 0) {
    composited_handler_ = g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "composited-changed",
                                           G_CALLBACK(on_composited_changed), this);
  }
  shaped_.reset();
  apply_outline();
  return {};
}

Result<void> WebWindow::set_outline_parts(std::vector<OutlinePart> parts) {
  NIMRA_ON_MAIN(Result<void>, set_outline_parts(std::move(parts)));
  if (auto alive = check_alive(); !alive) return alive;
  if (!outline_) return error("this window has no outline");
  outline_parts_ = std::move(parts);
  apply_outline();
  return {};
}

#undef NIMRA_ON_MAIN

namespace {

// A rounded rectangle, cut to the window, added to `region` as one-pixel rows: each row spans
// what lies inside the corner circles at the row's centre line.
void add_rounded_rect(cairo_region_t* region, int width, int height, double left, double top, double right,
                      double bottom, double radius) {
  if (right <= left || bottom <= top) return;
  const double r = std::min({radius, (right - left) / 2, (bottom - top) / 2});
  const int first = std::max(0, static_cast<int>(std::floor(top)));
  const int last = std::min(height, static_cast<int>(std::ceil(bottom)));
  for (int y = first; y < last; ++y) {
    const double centre = y + 0.5;
    double dy = 0;
    if (centre < top + r) dy = top + r - centre;
    if (centre > bottom - r) dy = centre - (bottom - r);
    const double dx = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
    const int x0 = std::max(0, static_cast<int>(std::lround(left + dx)));
    const int x1 = std::min(width, static_cast<int>(std::lround(right - dx)));
    if (x1 <= x0) continue;
    const cairo_rectangle_int_t row{x0, y, x1 - x0, 1};
    cairo_region_union_rectangle(region, &row);
  }
}

}  // namespace

// With a compositing manager the page's clear pixels show the desktop; without one they are
// black, so the window is cut to the outline the page draws.
void WebWindow::apply_outline() {
  if (!outline_ || !window_ || veiled_) return;  // unveil() gives it its shape
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window) return;
  const bool cut = !app_.compositor_present();
  const int width = gdk_window_get_width(gdk_window);
  const int height = gdk_window_get_height(gdk_window);
  const Shaped now{cut ? width : 0, cut ? height : 0, cut, cut ? outline_parts_ : std::vector<OutlinePart>{}};
  if (shaped_ && *shaped_ == now) return;
  shaped_ = now;
  if (!cut) {
    set_x_shape(window_, nullptr);
    return;
  }
  const double inset = outline_->inset;
  cairo_region_t* region = cairo_region_create();
  add_rounded_rect(region, width, height, inset, inset, width - inset, height - inset, outline_->radius);
  for (const auto& part : outline_parts_) {
    add_rounded_rect(region, width, height, part.x, part.y, part.x + part.width, part.y + part.height, part.radius);
  }
  set_x_shape(window_, region);
  cairo_region_destroy(region);
}

void WebWindow::on_composited_changed(GdkScreen*, gpointer self) {
  static_cast<WebWindow*>(self)->apply_outline();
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

void WebWindow::load_unchecked(const std::string& uri) {
  if (!view_) return;
  held_page_.clear();  // this load takes the place of a page still held back at start
  allow_unchecked_load_ = true;
  webkit_web_view_load_uri(view_, uri.c_str());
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

void WebWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->composited_handler_ != 0) {
    g_signal_handler_disconnect(gtk_widget_get_screen(widget), w->composited_handler_);
    w->composited_handler_ = 0;
  }
  w->page_->alive = false;
  w->bridge_ready_ = false;
  w->held_events_.clear();
  w->subscriptions_.clear();
  w->press_.reset();
  w->drag_.reset();
  w->backdrop_.reset();  // its pixmap lives on the window's display, which outlives this
  w->window_ = nullptr;
  w->view_ = nullptr;
  // Released here, on the main thread: the last reference to this object may be dropped on
  // any thread later.
  if (w->content_) {
    g_signal_handlers_disconnect_by_data(w->content_, w);
    webkit_user_content_manager_unregister_script_message_handler(w->content_, kBridgeHandler);
    g_object_unref(w->content_);
    w->content_ = nullptr;
  }
  w->emit(WindowEvent{WindowEvent::Kind::Destroyed, {}, {}, {}});
  w->app_.forget_window(w);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->prepainting_) return FALSE;  // placed by no window manager, and seen by no one
  auto position = w->outer_position();
  auto size = w->outer_size();
  if (position && (!w->last_position_ || *w->last_position_ != *position)) {
    w->last_position_ = *position;
    w->emit(WindowEvent{WindowEvent::Kind::Moved, *position, {}, {}, w->drag_.has_value()});
  }
  // On every configure: the X window's own size can change while the requested size does not
  // (a window realised hidden gets its real size when it is first mapped).
  w->apply_outline();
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

// -- web view signals ---------------------------------------------------------------------

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded into a window: a response the view cannot show is dropped.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest r;
  r.kind =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow : NavigationKind::SameWindow;
  r.cause = cause_of(webkit_navigation_action_get_navigation_type(action));
  const char* uri = webkit_uri_request_get_uri(request);
  r.uri = uri ? uri : "";
  r.mouse_button = webkit_navigation_action_get_mouse_button(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  r.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  r.shift = (modifiers & GDK_SHIFT_MASK) != 0;
  r.alt = (modifiers & GDK_MOD1_MASK) != 0;
  r.meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  r.user_gesture = webkit_navigation_action_is_user_gesture(action);

  if (w->allow_unchecked_load_ && r.kind == NavigationKind::SameWindow) {
    w->allow_unchecked_load_ = false;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  switch (decide_navigation(r)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      w->app_.open_externally(r.uri);
      break;
    case NavigationVerdict::Download:
      // The context's download handler asks the user where to save it.
      webkit_policy_decision_download(decision);
      break;
    case NavigationVerdict::Drop:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(self)->document_replaced();
}

void WebWindow::document_replaced() {
  // The old document and its subscriptions and channels are gone; the new one's bridge
  // announces itself when its script has run. Events kept for a document that had started
  // are not the new one's; those kept while the page was held back or still loading are.
  page_->generation.fetch_add(1);
  held_events_.new_document(!bridge_ready_);
  bridge_ready_ = false;
  subscriptions_.clear();
}

void WebWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->document_replaced();
  if (w->app_.shutting_down() || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log_err("the web process of the " + w->label_ + " window ended; reloading its page");
  webkit_web_view_reload(view);
}

gboolean WebWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool own = uri && is_own_page(uri);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Voice input needs the microphone; nothing needs a camera or the screen.
    const bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media) &&
                                 !webkit_user_media_permission_is_for_display_device(media);
    if (own && microphone_only) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    if (own) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  return FALSE;  // others (notifications: their facility) decide, or WebKit denies
}

// -- the bridge ---------------------------------------------------------------------------

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  static_cast<WebWindow*>(self)->handle_script_message(message, reply);
  return TRUE;
}

void WebWindow::handle_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Accepted only from a page of ours, with this launch's key: a foreign page in any frame,
  // or a script that never saw the key, is refused.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri == nullptr || !is_own_page(uri) || !jsc_value_is_object(message)) {
    reply_now(reply, message, encode_failure("invoke refused: not a page of this application"));
    return;
  }
  const auto key = text_property(message, "k");
  if (!key || !keys_equal(*key, app_.invoke_key())) {
    reply_now(reply, message, encode_failure("invoke refused: the request does not carry the invoke key"));
    return;
  }
  if (bool_property(message, "ready")) {
    reply_now(reply, message, encode_success("null"));
    bridge_became_ready();
    return;
  }
  auto command = text_property(message, "c");
  if (!command) {
    reply_now(reply, message, encode_failure("invoke refused: no command name"));
    return;
  }
  // Names are compared whole, byte for byte: one that holds U+0000 or a lone surrogate is no
  // name of anyone's.
  if (!usable_command_name(*command)) {
    reply_now(reply, message, encode_failure(not_found_text(*command)));
    return;
  }
  InvokeRequest request;
  request.command = std::move(*command);
  request.window_label = label_;
  // A byte body travels as base64 text: typed arrays do not survive the message's way into
  // this process.
  if (const auto bytes = text_property(message, "b")) {
    auto decoded = decode_base64(*bytes);
    if (!decoded) {
      reply_now(reply, message, encode_failure("invoke refused: the byte body is not base64"));
      return;
    }
    request.args_json = std::move(*decoded);
    request.bytes_payload = true;
  } else {
    request.args_json = text_property(message, "a").value_or("{}");
  }

  request.responder = make_script_responder(app_, reply, jsc_value_get_context(message), request.command);
  std::weak_ptr<WebWindow> weak = weak_from_this();
  std::weak_ptr<PageState> page = page_;
  const uint64_t generation = page_->generation.load();
  AppCore* app = &app_;
  request.send_to_channel = [weak, page, generation, app](uint64_t channel, std::string json) -> Result<void> {
    auto state = page.lock();
    if (!state || !state->alive || state->generation.load() != generation) return error("the page is gone");
    if (!nlohmann::json::accept(json)) return error("the channel message is not JSON");
    app->run_on_main([weak, generation, channel, json = std::move(json)] {
      if (auto w = weak.lock()) w->deliver_channel(generation, channel, json);
    });
    return {};
  };
  app_.dispatch_invoke(*this, std::move(request));
}

void WebWindow::bridge_became_ready() {
  bridge_ready_ = true;
  ++ready_count_;
  app_.page_started(*this);
  if (composited_ && !shown()) prepaint_soon();
}

void WebWindow::deliver_event(const std::string& event, const std::shared_ptr<const std::string>& payload) {
  if (!view_ || closing_ || !payload) return;
  if (subscribed(event)) {
    ++events_delivered_;
    send_to_page("event", g_variant_new_string(event.c_str()), *payload);
    return;
  }
  if (held_events_.heard(event)) return;  // subscribed since its load and no longer: not wanted
  if (!held_events_.keep(event, payload, g_get_monotonic_time())) {
    log_err(
        fmt::format("an event {} of {} bytes is too large to keep for the {} page", event, payload->size(), label_));
  }
}

void WebWindow::accept_subscription(uint64_t id, std::string event) {
  subscriptions_[id] = event;
  // Addressed to this subscription: the page's bridge runs them once it has the shell's
  // answer, before any event sent after them.
  for (const auto& kept : held_events_.first_subscription(event, g_get_monotonic_time())) {
    ++events_delivered_;
    send_to_page("held", g_variant_new_double(static_cast<double>(id)), *kept.payload);
  }
}

void WebWindow::end_subscription(uint64_t id) {
  subscriptions_.erase(id);
}

bool WebWindow::subscribed(const std::string& event) const {
  for (const auto& [id, name] : subscriptions_) {
    if (name == event) return true;
  }
  return false;
}

void WebWindow::deliver_channel(uint64_t generation, uint64_t channel, const std::string& payload) {
  if (!view_ || !bridge_ready_ || page_->generation.load() != generation) return;
  send_to_page("channel", g_variant_new_double(static_cast<double>(channel)), payload);
}

void WebWindow::send_to_page(const char* kind, GVariant* target, const std::string& payload) {
  g_variant_ref_sink(target);
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri && is_own_page(uri)) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "k", g_variant_new_string(app_.delivery_key().c_str()));
    g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(kind));
    g_variant_builder_add(&args, "{sv}", "target", target);
    g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload.c_str()));
    // WebKit reads the arguments but does not take the floating reference: held here and let
    // go once the call has them, or every delivery would keep its copy of the payload.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, arguments, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(arguments);
  }
  g_variant_unref(target);
}

}  // namespace nimra::fw

// -- backdrop -------------------------------------------------------------------------------

namespace nimra::fw {

struct WebWindow::Backdrop {
  Display* display = nullptr;
  Pixmap source = 0;  // the screen as it was copied, before the tint
  Pixmap pixmap = 0;
  cairo_surface_t* surface = nullptr;
  cairo_pattern_t* pattern = nullptr;
};

void WebWindow::free_backdrop(Backdrop* b) {
  if (!b) return;
  if (b->pattern) cairo_pattern_destroy(b->pattern);
  if (b->surface) {
    cairo_surface_finish(b->surface);
    cairo_surface_destroy(b->surface);
  }
  if (b->pixmap) XFreePixmap(b->display, b->pixmap);
  if (b->source) XFreePixmap(b->display, b->source);
  delete b;
}

Result<void> WebWindow::set_backdrop_from_screen(PhysicalPosition at, PhysicalSize size, const Tint& tint) {
  if (!app_.on_main_thread()) {
    std::optional<Result<void>> out;
    app_.run_on_main_sync([&] { out.emplace(set_backdrop_from_screen(at, size, tint)); });
    if (!out) return error("the application is exiting");
    return std::move(*out);
  }
  if (auto alive = check_alive(); !alive) return alive;
  const uint32_t width = size.width, height = size.height;
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return error("a backdrop needs a size");
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return error("the window is not on an X server");
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const int screen = DefaultScreen(display);
  const ::Window root = RootWindow(display, screen);

  // All of it on the server: the screen's pixels never travel to this process and back. The
  // root window with everything on it (a compositing manager draws there too) is copied as it
  // is, turned into the window's own visual and dimmed.
  std::unique_ptr<Backdrop, void (*)(Backdrop*)> made(new Backdrop{}, free_backdrop);
  made->display = display;
  made->source = XCreatePixmap(display, root, width, height, static_cast<unsigned>(DefaultDepth(display, screen)));
  const Pixmap copy = made->source;
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  GC gc = XCreateGC(display, root, GCSubwindowMode | GCGraphicsExposures, &values);
  XCopyArea(display, root, copy, gc, at.x, at.y, width, height, 0, 0);
  XFreeGC(display, gc);
  cairo_surface_t* source = cairo_xlib_surface_create(display, copy, DefaultVisual(display, screen),
                                                      static_cast<int>(width), static_cast<int>(height));
  made->pixmap = XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), width, height,
                               static_cast<unsigned>(gdk_visual_get_depth(visual)));
  made->surface = cairo_xlib_surface_create(display, made->pixmap, GDK_VISUAL_XVISUAL(visual), static_cast<int>(width),
                                            static_cast<int>(height));
  cairo_t* cr = cairo_create(made->surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, tint.red / 255.0, tint.green / 255.0, tint.blue / 255.0, tint.alpha / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(made->surface);
  cairo_surface_finish(source);
  cairo_surface_destroy(source);
  if (cairo_surface_status(made->surface) != CAIRO_STATUS_SUCCESS) return error("the backdrop could not be drawn");
  // GTK draws in logical pixels; the picture is in physical ones.
  const int s = scale();
  cairo_surface_set_device_scale(made->surface, s, s);
  made->pattern = cairo_pattern_create_for_surface(made->surface);
  // An xlib surface of the window's own visual: GDK hands it to X as the window's background
  // pixmap (painted by the server at map, before any client draws) and clears every frame it
  // draws with it.
  // (Deprecated for widgets, which draw their own backgrounds; this window's very point is
  // a background the server paints before any drawing.)
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk_window, made->pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  backdrop_ = std::move(made);
  return {};
}

Result<unsigned long> WebWindow::backdrop_source() {
  if (auto alive = check_alive(); !alive) return error(alive.error());
  if (!backdrop_ || !backdrop_->source) return error("the window has no backdrop");
  // Made on this connection, read on another: the server handles two connections' requests
  // in no set order, so this one's must all have been handled first.
  XSync(backdrop_->display, False);
  return static_cast<unsigned long>(backdrop_->source);
}

void WebWindow::drop_backdrop_source() {
  if (!backdrop_ || !backdrop_->source) return;
  XFreePixmap(backdrop_->display, backdrop_->source);
  backdrop_->source = 0;
}

}  // namespace nimra::fw
