#include "framework/page_drops.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/thread_pool.h"
#include "framework/app_core.h"
#include "framework/bridge_protocol.h"
#include "framework/clipboard_files.h"
#include "framework/dropped_files.h"
#include "framework/invoke_bridge.h"
#include "framework/web_page.h"

namespace nimra::fw {
namespace {

constexpr const char* kDragSignals[] = {"drag-motion", "drag-leave", "drag-drop", "drag-data-received"};

// A paste key counts for a request that comes this soon after it: the page's paste handler
// asks at once, though a web process busy with another window may take a while to get there.
// A key whose paste was text (the page asks nothing then) lapses as soon as that allows.
constexpr gint64 kPasteKeyLifeUs = 3 * G_USEC_PER_SEC;
constexpr size_t kPasteKeysKept = 8;

// Reading runs on a thread of its own, one drop or paste after the other, so they reach the
// page in the order the user made them. Never joined: it may be reading at exit.
ThreadPool& reader() {
  static ThreadPool* pool = new ThreadPool(1);
  return *pool;
}

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers(GdkDragContext* context, GdkAtom target) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == target) return true;
  }
  return false;
}

std::optional<double> number_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<double> out;
  if (value && jsc_value_is_number(value)) out = jsc_value_to_double(value);
  if (value) g_object_unref(value);
  return out;
}

bool has_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool out = value && !jsc_value_is_undefined(value);
  if (value) g_object_unref(value);
  return out;
}

bool is_paste_key(const GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_v:
    case GDK_KEY_V:
      return mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
      return mods == GDK_SHIFT_MASK;
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<PageDrops> PageDrops::create(AppCore& app, WebKitWebView* view, Generation generation,
                                             Deliver deliver) {
  std::shared_ptr<PageDrops> drops(new PageDrops(app, view, std::move(generation), std::move(deliver)));
  // Seen before the engine's own handler, and passed on: the key still pastes.
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), drops.get());
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), drops.get());
  return drops;
}

PageDrops::PageDrops(AppCore& app, WebKitWebView* view, Generation generation, Deliver deliver)
    : app_(app), view_(view), generation_(std::move(generation)), deliver_(std::move(deliver)) {}

PageDrops::~PageDrops() {
  // The page is going too: it is told nothing more.
  watch_.reset();
  end_drag();
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

void PageDrops::on_view_destroyed(GtkWidget*, gpointer self) {
  auto* drops = static_cast<PageDrops*>(self);
  drops->watch_.reset();
  drops->end_drag();
  g_signal_handlers_disconnect_by_data(drops->view_, drops);
  drops->view_ = nullptr;
}

// -- the page's messages ------------------------------------------------------------------

bool PageDrops::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  const bool start = has_property(message, "drops");
  if (start || has_property(message, "dropsEnd")) {
    const auto channel = number_property(message, start ? "drops" : "dropsEnd");
    if (!channel || *channel < 1 || *channel != std::floor(*channel) || *channel > 9007199254740991.0) {
      reply_now(reply, message, encode_failure("drops refused: no channel"));
      return true;
    }
    const auto id = static_cast<uint64_t>(*channel);
    if (start) {
      const uint64_t max_bytes = clamp_drop_bytes(number_property(message, "max").value_or(0));
      watch_ = Watch{id, max_bytes};
      take_drag_signals();
    } else if (watch_ && watch_->channel == id) {
      watch_.reset();
    }
    reply_now(reply, message, encode_success("null"));
    return true;
  }
  if (has_property(message, "paste")) {
    const gint64 now = g_get_monotonic_time();
    while (!paste_keys_.empty() && now - paste_keys_.front() > kPasteKeyLifeUs) paste_keys_.pop_front();
    if (paste_keys_.empty() || !view_) {
      // No paste key in this view just before: the user did not paste, so nothing is read.
      reply_now(reply, message, encode_success("[]"));
      return true;
    }
    paste_keys_.pop_front();
    const uint64_t max_bytes = clamp_drop_bytes(number_property(message, "max").value_or(0));
    std::weak_ptr<PageDrops> weak = weak_from_this();
    const uint64_t generation = generation_();
    auto there = [weak, generation] {
      auto self = weak.lock();
      return self && self->view_ && self->generation_() == generation;
    };
    auto responder = make_script_responder(app_, reply, std::move(there), "paste");
    request_clipboard_files(GTK_WIDGET(view_), max_bytes, [responder, max_bytes](ClipboardFiles found) {
      if (found.image) {
        responder->resolve(dropped_files_json({std::move(*found.image)}));
        return;
      }
      if (found.paths.empty()) {
        responder->resolve("[]");
        return;
      }
      const bool posted = reader().post([responder, max_bytes, paths = std::move(found.paths)] {
        responder->resolve(dropped_files_json(read_dropped_files(paths, DropLimits{max_bytes, kMaxDroppedFiles})));
      });
      if (!posted) responder->resolve("[]");
    });
    return true;
  }
  return false;
}

void PageDrops::document_replaced() {
  watch_.reset();
  paste_keys_.clear();
  end_drag();
}

gboolean PageDrops::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* drops = static_cast<PageDrops*>(self);
  if (is_paste_key(event)) {
    drops->paste_keys_.push_back(g_get_monotonic_time());
    while (drops->paste_keys_.size() > kPasteKeysKept) drops->paste_keys_.pop_front();
  }
  return FALSE;
}

// -- the drag -----------------------------------------------------------------------------

// The engine takes every drag on its view through handlers of its own that claim it whole.
// They are held back here and run only for the drags that stay the engine's, as if GTK had
// called them directly; the file drags are this class's.
void PageDrops::take_drag_signals() {
  if (took_signals_ || !view_) return;
  took_signals_ = true;
  for (const char* name : kDragSignals) {
    const guint id = g_signal_lookup(name, GTK_TYPE_WIDGET);
    while (const gulong handler =
               g_signal_handler_find(view_, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                     id, 0, nullptr, nullptr, nullptr)) {
      g_signal_handler_block(view_, handler);
      engine_handlers_.push_back(handler);
    }
  }
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data), this);
}

gboolean PageDrops::forward_motion(GdkDragContext* context, gint x, gint y, guint time) {
  gboolean handled = FALSE;
  forwarding_ = true;
  for (gulong h : engine_handlers_) g_signal_handler_unblock(view_, h);
  g_signal_emit_by_name(view_, "drag-motion", context, x, y, time, &handled);
  for (gulong h : engine_handlers_) g_signal_handler_block(view_, h);
  forwarding_ = false;
  return handled;
}

void PageDrops::forward_leave(GdkDragContext* context, guint time) {
  forwarding_ = true;
  for (gulong h : engine_handlers_) g_signal_handler_unblock(view_, h);
  g_signal_emit_by_name(view_, "drag-leave", context, time);
  for (gulong h : engine_handlers_) g_signal_handler_block(view_, h);
  forwarding_ = false;
}

gboolean PageDrops::forward_drop(GdkDragContext* context, gint x, gint y, guint time) {
  gboolean handled = FALSE;
  forwarding_ = true;
  for (gulong h : engine_handlers_) g_signal_handler_unblock(view_, h);
  g_signal_emit_by_name(view_, "drag-drop", context, x, y, time, &handled);
  for (gulong h : engine_handlers_) g_signal_handler_block(view_, h);
  forwarding_ = false;
  return handled;
}

void PageDrops::forward_data(GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info, guint time) {
  forwarding_ = true;
  for (gulong h : engine_handlers_) g_signal_handler_unblock(view_, h);
  g_signal_emit_by_name(view_, "drag-data-received", context, x, y, data, info, time);
  for (gulong h : engine_handlers_) g_signal_handler_block(view_, h);
  forwarding_ = false;
}

void PageDrops::begin_drag(GdkDragContext* context, guint time) {
  end_drag();
  Drag drag;
  drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  drag.serial = next_serial_++;
  drag.time = time;
  // A drag that starts in one of our own views (a page's text or image, dragged within the
  // shell) is never taken: no page can make the shell read a file of its own choosing.
  const bool ours = gtk_drag_get_source_widget(context) != nullptr;
  if (watching() && !ours && offers(context, uri_list_atom())) {
    // Whether it carries local files is known only from its data, asked for now; until it
    // comes the drag is nobody's.
    drag.claim = Claim::Undecided;
    drag_ = std::move(drag);
    gtk_drag_get_data(GTK_WIDGET(view_), context, uri_list_atom(), time);
    return;
  }
  drag.claim = Claim::Engine;
  drag_ = std::move(drag);
}

void PageDrops::end_drag() {
  if (!drag_) return;
  if (drag_->over_sent && !drag_->dropped) send_leave();
  g_object_unref(drag_->context);
  drag_.reset();
}

void PageDrops::send_over() {
  if (!drag_ || !watch_) return;
  drag_->over_sent = true;
  deliver_(generation_(), watch_->channel, nlohmann::json{{"kind", "over"}, {"x", drag_->x}, {"y", drag_->y}}.dump());
}

void PageDrops::send_leave() {
  if (!watch_) return;
  deliver_(generation_(), watch_->channel, R"({"kind":"leave"})");
}

// Each handler decides for its whole emission: when the drag is the engine's, its own handlers
// (a class handler too, where it has one) have had their one turn inside forward_*, and the
// rest of the outer emission is stopped so that none of them runs twice.
gboolean PageDrops::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  auto* drops = static_cast<PageDrops*>(self);
  if (drops->forwarding_) return FALSE;
  const gboolean handled = drops->motion(context, x, y, time);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return handled;
}

gboolean PageDrops::motion(GdkDragContext* context, gint x, gint y, guint time) {
  if (!drag_ || drag_->context != context) begin_drag(context, time);
  Drag& drag = *drag_;
  drag.x = x;
  drag.y = y;
  drag.time = time;
  drag.leave_pending = false;
  switch (drag.claim) {
    case Claim::Engine:
      return forward_motion(context, x, y, time);
    case Claim::Undecided:
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    case Claim::Files:
      gdk_drag_status(context, GDK_ACTION_COPY, time);
      send_over();
      return TRUE;
  }
  return FALSE;
}

void PageDrops::on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                        guint time, gpointer self) {
  auto* drops = static_cast<PageDrops*>(self);
  if (drops->forwarding_) return;
  drops->data(context, x, y, data, info, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

void PageDrops::data(GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info, guint time) {
  if (drag_ && drag_->context == context && drag_->claim == Claim::Undecided &&
      gtk_selection_data_get_target(data) == uri_list_atom()) {
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::string list;
    if (bytes && length > 0) list.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    files_decided(local_paths_of_uri_list(list));
    return;
  }
  if (!drag_ || drag_->context != context || drag_->claim == Claim::Engine) {
    forward_data(context, x, y, data, info, time);
  }
}

void PageDrops::files_decided(std::vector<std::string> paths) {
  Drag& drag = *drag_;
  if (paths.empty() || !watching()) {
    // Links from a browser, say: the engine's, as text. It has seen nothing of the drag yet.
    drag.claim = Claim::Engine;
    if (drag.dropped) {
      gtk_drag_finish(drag.context, FALSE, FALSE, drag.time);
      end_drag();
    } else if (!drag.leave_pending) {
      forward_motion(drag.context, drag.x, drag.y, drag.time);
    }
    return;
  }
  drag.claim = Claim::Files;
  drag.paths = std::move(paths);
  if (drag.dropped) {
    finish_drop();
    return;
  }
  if (drag.leave_pending) return;
  // Told now, not at the next motion: a pointer that stops here would otherwise drop on a
  // target that never said yes.
  gdk_drag_status(drag.context, GDK_ACTION_COPY, drag.time);
  send_over();
}

void PageDrops::on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self) {
  auto* drops = static_cast<PageDrops*>(self);
  if (drops->forwarding_) return;
  drops->leave(context, time);
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

void PageDrops::leave(GdkDragContext* context, guint time) {
  if (!drag_ || drag_->context != context) {
    forward_leave(context, time);
    return;
  }
  if (drag_->claim == Claim::Engine) forward_leave(context, time);
  // GTK reports a leave just before every drop; only one that no drop follows is a leave.
  drag_->leave_pending = true;
  std::weak_ptr<PageDrops> weak = weak_from_this();
  const uint64_t serial = drag_->serial;
  app_.run_on_main([weak, serial] {
    auto self = weak.lock();
    if (!self || !self->drag_ || self->drag_->serial != serial || !self->drag_->leave_pending) return;
    self->end_drag();
  });
}

gboolean PageDrops::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  auto* drops = static_cast<PageDrops*>(self);
  if (drops->forwarding_) return FALSE;
  const gboolean handled = drops->drop(context, x, y, time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return handled;
}

gboolean PageDrops::drop(GdkDragContext* context, gint x, gint y, guint time) {
  if (!drag_ || drag_->context != context) return forward_drop(context, x, y, time);
  Drag& drag = *drag_;
  drag.leave_pending = false;
  drag.x = x;
  drag.y = y;
  drag.time = time;
  switch (drag.claim) {
    case Claim::Engine:
      return forward_drop(context, x, y, time);
    case Claim::Undecided:
      drag.dropped = true;  // finished once the data says what it is
      return TRUE;
    case Claim::Files:
      drag.dropped = true;
      finish_drop();
      return TRUE;
  }
  return FALSE;
}

void PageDrops::finish_drop() {
  Drag& drag = *drag_;
  const bool taken = watching();
  gtk_drag_finish(drag.context, taken, FALSE, drag.time);
  if (taken) read_and_deliver(std::move(drag.paths), drag.x, drag.y);
  end_drag();
}

void PageDrops::read_and_deliver(std::vector<std::string> paths, int x, int y) {
  const Watch watch = *watch_;
  const uint64_t generation = generation_();
  std::weak_ptr<PageDrops> weak = weak_from_this();
  AppCore* app = &app_;
  reader().post([weak, app, watch, generation, x, y, paths = std::move(paths)] {
    const auto files = read_dropped_files(paths, DropLimits{watch.max_bytes, kMaxDroppedFiles});
    std::string message = R"({"kind":"drop","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                          R"(,"files":)" + dropped_files_json(files) + "}";
    app->run_on_main([weak, watch, generation, message = std::move(message)] {
      auto self = weak.lock();
      // Only to the document that asked, on the channel it asked on.
      if (!self || !self->watch_ || self->watch_->channel != watch.channel) return;
      self->deliver_(generation, watch.channel, message);
    });
  });
}

}  // namespace nimra::fw
