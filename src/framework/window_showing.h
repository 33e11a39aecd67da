#pragma once

// Whether, and how, a window is on the screen: the one state of its showing and painting, and
// every change of it.
//
//   Hidden         not mapped.
//   PaintingAhead  mapped out of the window manager's sight with an empty shape, once in the
//                  window's life, only for its page's first paint; to the shell still hidden.
//   Unpainted      shown, with an empty shape until its page has painted what it holds now.
//   Shown          shown whole.
//
//   Hidden        --show(), page up------------> Unpainted
//   Hidden        --show(), page not up--------> Shown
//   Hidden        --paint_ahead() (page up)----> PaintingAhead
//   PaintingAhead --painted, show(), hide(),
//                   a move or a resize---------> Hidden (and on, for show())
//   Unpainted     --painted, or the deadline---> Shown
//   Unpainted, Shown --hide(), closed()--------> Hidden
//
// "Painted": the page has answered that its pictures are decoded and two frames are done, and
// the view has drawn once more since (or kDrawWaitMs have passed). Each empty shape has a
// generation, so that the late answers of an earlier one are for nobody.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace nimra::fw {

class WebWindow;

class WindowShowing {
 public:
  enum class State { Hidden, PaintingAhead, Unpainted, Shown };

  explicit WindowShowing(WebWindow& window) : window_(window) {}
  WindowShowing(const WindowShowing&) = delete;
  WindowShowing& operator=(const WindowShowing&) = delete;

  void attach(GtkWindow* window) { gtk_window_ = window; }
  // The view whose drawing tells when the page's frames have reached the window.
  void watch(WebKitWebView* view);
  void detach();

  State state() const { return state_; }
  // How the window last came out from under its empty shape: at the view's draw once its page
  // had answered, or at the deadline, its page having answered or not.
  enum class Unveiled { Never, AtDraw, AnsweredAtDeadline, UnansweredAtDeadline };
  Unveiled last_unveiled() const { return last_unveiled_; }
  // Shown by the shell: mapped, and not only for its page's first paint.
  bool shown() const { return state_ == State::Unpainted || state_ == State::Shown; }

  // Shown as it is made, before its page has loaded.
  void show_at_start();
  // `page_up`: the page has started and may be waited for.
  void show(bool page_up);
  void hide();
  // Hidden for good: the window is closing.
  void closed();
  // Once in the window's life, at the main loop's next idle turn, if it is still hidden and
  // its page may paint unseen then (WebWindow::may_paint_unseen).
  void paint_ahead_soon();
  // Painting ahead ends before anything that the window manager must see.
  void end_painting_ahead();
  // The window was asked to move to (x, y), logical pixels: where the toolkit places it at its
  // next map if it is not mapped now.
  void moved(int x, int y);

 private:
  bool veiled() const { return state_ == State::PaintingAhead || state_ == State::Unpainted; }
  void paint_ahead();
  void veil(State state);
  void unveil_once_painted();
  void answered(uint64_t generation);
  void unveil_later(guint ms, uint64_t generation);  // 0: at the main loop's next idle turn
  void unveil(uint64_t generation, bool at_draw);
  static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer self);

  WebWindow& window_;
  GtkWindow* gtk_window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  State state_ = State::Hidden;
  uint64_t generation_ = 0;      // of the current empty shape
  bool unveil_on_draw_ = false;  // veiled: the page has answered, the view's next draw unveils
  bool painted_ahead_ = false;   // asked for once in the window's life
  Unveiled last_unveiled_ = Unveiled::Never;
  // Where the window was asked to be while unmapped, in logical pixels, until it is shown.
  std::optional<std::pair<int, int>> unmapped_move_;
};

}  // namespace nimra::fw
