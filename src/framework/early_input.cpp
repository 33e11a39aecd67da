#include "framework/early_input.h"

#include <utility>

namespace nimra::fw {

EarlyInput::EarlyInput(GtkWidget* window, GtkWidget* view, std::function<void()> on_escape)
    : window_(GTK_WIDGET(g_object_ref(window))),
      view_(GTK_WIDGET(g_object_ref(view))),
      on_escape_(std::move(on_escape)) {
  // Connected before the default handlers run (these are run-last signals), so nothing of
  // GTK's or the engine's sees what is held.
  handlers_.push_back(g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this));
  handlers_.push_back(g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this));
  handlers_.push_back(g_signal_connect(view_, "button-press-event", G_CALLBACK(on_pointer), this));
  handlers_.push_back(g_signal_connect(view_, "button-release-event", G_CALLBACK(on_pointer), this));
  handlers_.push_back(g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_pointer), this));
}

EarlyInput::~EarlyInput() {
  disconnect();
  for (GdkEvent* event : kept_) gdk_event_free(event);
}

void EarlyInput::disconnect() {
  if (!window_) return;
  // The first two handlers are the window's, the others the view's.
  for (size_t i = 0; i < handlers_.size(); ++i) g_signal_handler_disconnect(i < 2 ? window_ : view_, handlers_[i]);
  handlers_.clear();
  g_object_unref(window_);
  g_object_unref(view_);
  window_ = nullptr;
  view_ = nullptr;
}

void EarlyInput::keep(const GdkEvent* event) {
  if (event->type == GDK_MOTION_NOTIFY && !kept_.empty() && kept_.back()->type == GDK_MOTION_NOTIFY) {
    gdk_event_free(kept_.back());
    kept_.back() = gdk_event_copy(event);
    return;
  }
  if (kept_.size() >= kMaxKept) return;
  kept_.push_back(gdk_event_copy(event));
}

gboolean EarlyInput::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* input = static_cast<EarlyInput*>(self);
  if (input->escaped_) return TRUE;
  if (event->type == GDK_KEY_PRESS && event->keyval == GDK_KEY_Escape) {
    input->escaped_ = true;
    // What follows the Escape is for no one: the owner is ending the window's use.
    auto cancel = input->on_escape_;
    if (cancel) cancel();
    return TRUE;
  }
  input->keep(reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

gboolean EarlyInput::on_pointer(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* input = static_cast<EarlyInput*>(self);
  if (!input->escaped_) input->keep(event);
  return TRUE;
}

void EarlyInput::release() {
  if (!window_) return;
  GtkWidget* window = GTK_WIDGET(g_object_ref(window_));
  GtkWidget* view = GTK_WIDGET(g_object_ref(view_));
  const bool escaped = escaped_;
  disconnect();
  std::vector<GdkEvent*> kept = std::move(kept_);
  kept_.clear();
  for (GdkEvent* event : kept) {
    // Given as GTK would have given them: keys to the window, which passes them to its focus
    // (the view), the pointer to the view itself.
    const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
    GtkWidget* target = key ? window : view;
    if (!escaped && gtk_widget_get_realized(target)) gtk_widget_event(target, event);
    gdk_event_free(event);
  }
  g_object_unref(view);
  g_object_unref(window);
}

}  // namespace nimra::fw
