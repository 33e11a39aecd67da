#include "framework/window_showing.h"

#include <gdk/gdkx.h>

#include <memory>

#include "framework/web_window.h"

namespace nimra::fw {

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
// page arrives: the page makes sure one does, by changing a pixel nobody sees as it answers
// (and kDrawWaitMs at most, should that frame be lost or have come before the answer). Then the window
// gets its shape back (the outline's cut, where it has one), and the screen goes from what was
// there before to the page as it is now: with a compositing manager from the window's own
// pixels, without one from the view's drawing when X asks the window to paint what it shows
// again. A page that does not answer is shown after kUnveilDeadlineMs all the same.
//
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
// shown() is false, and a show() or hide() meanwhile ends the painting ahead first.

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
// The frame that shows all this may have reached the view before this answer reaches the
// shell, or may never come at all when nothing changed since the last one: so one transparent
// pixel is traded for another, now and once more at the next frame, and the page draws anew
// after its answer, a frame that holds everything above.
let mark = document.getElementById('nimra-frame-mark');
if (!mark) {
  mark = document.createElement('div');
  mark.id = 'nimra-frame-mark';
  mark.setAttribute('aria-hidden', 'true');
  mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;';
  (document.body || document.documentElement).appendChild(mark);
}
const redraw = () => {
  mark.dataset.turn = mark.dataset.turn === 'a' ? 'b' : 'a';
  mark.style.backgroundColor = mark.dataset.turn === 'a' ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)';
};
redraw();
requestAnimationFrame(redraw);
return true;)js";

struct UnveilCall {
  std::weak_ptr<WebWindow> window;
  uint64_t generation;
  bool at_draw = false;
};

}  // namespace

void WindowShowing::watch(WebKitWebView* view) {
  view_ = view;
  g_signal_connect_after(view, "draw", G_CALLBACK(on_view_drawn), this);
}

void WindowShowing::detach() {
  gtk_window_ = nullptr;
  view_ = nullptr;
  state_ = State::Hidden;
}

void WindowShowing::show_at_start() {
  state_ = State::Shown;
  gtk_widget_show(GTK_WIDGET(gtk_window_));
}

void WindowShowing::show(bool page_up) {
  end_painting_ahead();  // shown now for real, under the window manager
  GtkWidget* widget = GTK_WIDGET(gtk_window_);
  if (state_ == State::Hidden && page_up) {
    veil(State::Unpainted);
    gtk_widget_show(widget);
    unveil_once_painted();
  } else {
    if (state_ == State::Hidden) state_ = State::Shown;
    gtk_widget_show(widget);
  }
  unmapped_move_.reset();  // the toolkit has placed it there
}

void WindowShowing::hide() {
  end_painting_ahead();
  gtk_widget_hide(GTK_WIDGET(gtk_window_));
  const bool was_veiled = veiled();
  state_ = State::Hidden;
  unveil_on_draw_ = false;
  if (was_veiled) window_.shape().restore();  // whole again for whatever shows it next
}

void WindowShowing::closed() {
  state_ = State::Hidden;
  gtk_widget_hide(GTK_WIDGET(gtk_window_));
}

void WindowShowing::moved(int x, int y) {
  if (gtk_widget_get_mapped(GTK_WIDGET(gtk_window_))) {
    unmapped_move_.reset();
  } else {
    unmapped_move_ = std::make_pair(x, y);
  }
}

void WindowShowing::veil(State state) {
  state_ = state;
  unveil_on_draw_ = false;
  ++generation_;
  window_.shape().clear();
}

void WindowShowing::unveil_once_painted() {
  const uint64_t generation = generation_;
  webkit_web_view_call_async_javascript_function(
      view_, kPaintedBody, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<UnveilCall> call(static_cast<UnveilCall*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (value) g_object_unref(value);
        if (err) g_error_free(err);  // a page gone or replaced meanwhile: shown as it is
        if (auto w = call->window.lock()) w->showing().answered(call->generation);
      },
      new UnveilCall{window_.weak_from_this(), generation});
  unveil_later(kUnveilDeadlineMs, generation);
}

void WindowShowing::answered(uint64_t generation) {
  if (!veiled() || generation != generation_) return;
  unveil_on_draw_ = true;
  unveil_later(kDrawWaitMs, generation);
}

gboolean WindowShowing::on_view_drawn(GtkWidget*, cairo_t*, gpointer self) {
  auto* s = static_cast<WindowShowing*>(self);
  if (!s->veiled() || !s->unveil_on_draw_) return FALSE;
  s->unveil_on_draw_ = false;          // one unveiling is enough
  s->unveil_later(0, s->generation_);  // once this draw has gone out to the X server
  return FALSE;
}

void WindowShowing::unveil_later(guint ms, uint64_t generation) {
  auto run = [](gpointer data) -> gboolean {
    auto* call = static_cast<UnveilCall*>(data);
    if (auto w = call->window.lock()) w->showing().unveil(call->generation, call->at_draw);
    return G_SOURCE_REMOVE;
  };
  auto* call = new UnveilCall{window_.weak_from_this(), generation, ms == 0};
  auto drop = [](gpointer data) { delete static_cast<UnveilCall*>(data); };
  if (ms == 0) {
    g_idle_add_full(G_PRIORITY_LOW, run, call, drop);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run, call, drop);
  }
}

void WindowShowing::unveil(uint64_t generation, bool at_draw) {
  if (!veiled() || generation != generation_ || !gtk_window_) return;
  if (state_ == State::PaintingAhead) return end_painting_ahead();
  last_unveiled_ = at_draw           ? Unveiled::AtDraw
                   : unveil_on_draw_ ? Unveiled::AnsweredAtDeadline
                                     : Unveiled::UnansweredAtDeadline;
  state_ = State::Shown;
  unveil_on_draw_ = false;
  window_.shape().restore();
}

void WindowShowing::paint_ahead_soon() {
  if (painted_ahead_) return;
  painted_ahead_ = true;
  auto* weak = new std::weak_ptr<WebWindow>(window_.weak_from_this());
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) w->showing().paint_ahead();
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); });
}

void WindowShowing::paint_ahead() {
  if (state_ != State::Hidden || !window_.may_paint_unseen()) return;
  GtkWidget* widget = GTK_WIDGET(gtk_window_);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  gdk_window_set_override_redirect(gdk_window, TRUE);
  veil(State::PaintingAhead);
  gtk_widget_show(widget);
  unveil_once_painted();
}

void WindowShowing::end_painting_ahead() {
  if (state_ != State::PaintingAhead) return;
  state_ = State::Hidden;
  gtk_widget_hide(GTK_WIDGET(gtk_window_));
  // The toolkit places a window where it was asked to while hidden only at the window's next
  // map, which was the painting ahead's: asked again, it places the window there when it is shown.
  if (unmapped_move_) gtk_window_move(gtk_window_, unmapped_move_->first, unmapped_move_->second);
  unveil_on_draw_ = false;
  window_.shape().restore();
  ++generation_;  // the painting ahead's late answers are for nobody
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window_))) {
    gdk_window_set_override_redirect(gdk_window, window_.unmanaged());
  }
}

}  // namespace nimra::fw
