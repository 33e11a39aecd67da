#pragma once

// The keys and pointer events that reach a window before its page can take them. A window
// that is on screen and focused before its page has loaded (the selection overlay comes up
// within milliseconds of its hotkey, its page some hundred milliseconds later) would hand
// them to a document that is not there yet, and the user's Escape or drag would be lost.
// While held, they are kept here instead and given to the web view in their order once the
// page says it listens; Escape is not kept but answered at once by the window's owner, who
// knows what cancelling means.

#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace nimra::fw {

class EarlyInput {
 public:
  // Starts holding what reaches `window` (keys) and `view` (pointer). Main thread.
  EarlyInput(GtkWidget* window, GtkWidget* view, std::function<void()> on_escape);
  ~EarlyInput();
  EarlyInput(const EarlyInput&) = delete;
  EarlyInput& operator=(const EarlyInput&) = delete;

  // Stops holding and hands what was kept to the web view, oldest first.
  void release();
  bool holding() const { return window_ != nullptr; }

  // At most this many events are kept; the pointer's moves between two other events are
  // kept as the last of them only.
  static constexpr size_t kMaxKept = 256;

 private:
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer self);
  void keep(const GdkEvent* event);
  void disconnect();

  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  std::vector<gulong> handlers_;
  std::function<void()> on_escape_;
  bool escaped_ = false;
  std::vector<GdkEvent*> kept_;
};

}  // namespace nimra::fw
