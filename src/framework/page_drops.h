#pragma once

// Files from outside the shell for a page that asked for them: dropped on its web view, or
// pasted from the clipboard. The engine gives pages no file access from either on this
// platform, so the framework takes the drag and the clipboard itself and hands the page the
// files' names, types and contents through the page script's own messages:
//
//   {drops: <channel>, max: <bytes>}  this document wants drops, as messages on that channel:
//                                     {kind: "over", x, y}, {kind: "leave"},
//                                     {kind: "drop", x, y, files: [...]} (x, y in CSS pixels)
//   {dropsEnd: <channel>}             no more on that channel
//   {paste: true, max: <bytes>}       answered with the clipboard's files: [...] (maybe none)
//
// Files are in dropped_files_json's form. Only drags from other programs are taken, and only
// those that carry local files; every other drag (text, links, the page's own) stays the
// engine's. A paste is answered only after a paste key in this view, so a page cannot read
// what the user copied without the user pasting it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimra::fw {

class AppCore;

class PageDrops : public std::enable_shared_from_this<PageDrops> {
 public:
  // `generation` says which document the view holds now; `deliver` hands a channel message
  // to that document (dropped by the window when the document has changed). Main thread.
  using Generation = std::function<uint64_t()>;
  using Deliver = std::function<void(uint64_t generation, uint64_t channel, const std::string& json)>;
  static std::shared_ptr<PageDrops> create(AppCore& app, WebKitWebView* view, Generation generation, Deliver deliver);
  ~PageDrops();

  // A message of the page script: true when it was one of the above (and has been answered).
  bool handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  // The view holds a new document: it has asked for nothing yet.
  void document_replaced();

 private:
  PageDrops(AppCore& app, WebKitWebView* view, Generation generation, Deliver deliver);
  void take_drag_signals();
  bool watching() const { return watch_.has_value(); }

  enum class Claim { Undecided, Files, Engine };
  struct Drag {
    GdkDragContext* context = nullptr;  // a reference of ours
    Claim claim = Claim::Engine;
    std::vector<std::string> paths;
    int x = 0, y = 0;
    guint time = 0;
    bool over_sent = false;      // the page was told the files are over it
    bool leave_pending = false;  // GTK reports a leave before every drop: decided once idle
    bool dropped = false;
    uint64_t serial = 0;
  };
  void begin_drag(GdkDragContext* context, guint time);
  void end_drag();
  void files_decided(std::vector<std::string> paths);
  void finish_drop();
  void send_over();
  void send_leave();
  void read_and_deliver(std::vector<std::string> paths, int x, int y);

  gboolean motion(GdkDragContext* context, gint x, gint y, guint time);
  void leave(GdkDragContext* context, guint time);
  gboolean drop(GdkDragContext* context, gint x, gint y, guint time);
  void data(GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info, guint time);

  // The engine's own handlers, run as if GTK had called them.
  gboolean forward_motion(GdkDragContext* context, gint x, gint y, guint time);
  void forward_leave(GdkDragContext* context, guint time);
  gboolean forward_drop(GdkDragContext* context, gint x, gint y, guint time);
  void forward_data(GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info, guint time);

  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time,
                      gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static void on_view_destroyed(GtkWidget*, gpointer self);

  AppCore& app_;
  WebKitWebView* view_;
  Generation generation_;
  Deliver deliver_;

  struct Watch {
    uint64_t channel = 0;
    uint64_t max_bytes = 0;
  };
  std::optional<Watch> watch_;
  std::optional<Drag> drag_;
  uint64_t next_serial_ = 1;

  bool took_signals_ = false;
  std::vector<gulong> engine_handlers_;  // blocked but while forwarding
  bool forwarding_ = false;

  std::deque<gint64> paste_keys_;  // monotonic times of paste keys not answered yet
};

}  // namespace nimra::fw
