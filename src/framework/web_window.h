#pragma once

// One top-level GTK window holding one WebKit web view with its own user-content manager, so
// that the bridge knows which window every invoke came from. Positions and sizes are physical
// pixels; GTK works in logical ones, so they are scaled by the window's scale factor here.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/held_events.h"

namespace nimra::fw {

class AppCore;

// What other threads may ask of a page: is the document that opened a channel still there?
struct PageState {
  std::atomic<uint64_t> generation{1};  // bumped for every new document
  std::atomic<bool> alive{true};        // false once the window is gone
};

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
  Result<unsigned long> backdrop_source() override;
  void drop_backdrop_source() override;

  // -- framework internals, main thread -------------------------------------------------
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const std::shared_ptr<PageState>& page() const { return page_; }
  bool destroyed() const { return window_ == nullptr || closing_; }
  // Shown by the shell: mapped, and not only for its page's first paint (prepaint()).
  bool shown() const;
  bool bridge_ready() const { return bridge_ready_; }
  uint64_t bridge_ready_count() const { return ready_count_; }
  uint64_t events_delivered() const { return events_delivered_; }

  // An event for this page: handed to the page's subscriptions of that name that the shell
  // accepted; kept for the page while its document has not subscribed to the name yet
  // (HeldEvents); dropped once it has and holds none any more.
  void deliver_event(const std::string& event, const std::shared_ptr<const std::string>& payload);
  // A subscription of the current document that the shell accepted ("plugin:event|listen"),
  // and its end; a new document starts with none. The document's first subscription to a
  // name is handed what was kept for it.
  void accept_subscription(uint64_t id, std::string event);
  void end_subscription(uint64_t id);
  // A channel message for the document `generation`; dropped when that document is gone.
  void deliver_channel(uint64_t generation, uint64_t channel, const std::string& payload);
  // Native dragging: moves the window with the pointer while the primary button is held.
  Result<void> start_dragging();
  // What the page draws beyond set_outline's outline (a badge at the dot's edge), as rounded
  // rectangles in logical pixels; each call replaces the last, an empty list leaves the outline
  // alone. Refused for a window the shell gave no outline.
  struct OutlinePart {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
    bool operator==(const OutlinePart&) const = default;
  };
  Result<void> set_outline_parts(std::vector<OutlinePart> parts);
  // Loads an address without the navigation policy (the test build's foreign-page checks).
  void load_unchecked(const std::string& uri);
  // Destroys the GTK window without asking the window's close rules (teardown at exit).
  void destroy_now();
  // Starts loading the page that a hidden window held back at start-up, if it still holds one
  // (one held until the window is shown only once it is): whether it did.
  bool load_held_page();

 private:
  WebWindow(AppCore& app, std::string label);
  Result<void> build(const WindowSpec& spec);
  Result<void> check_alive() const;
  int scale() const;
  void emit(WindowEvent event);
  void send_to_page(const char* kind, GVariant* target, const std::string& payload);
  void bridge_became_ready();
  void veil();
  void prepaint_soon();
  void prepaint();
  void end_prepaint();
  void restore_shape();
  void unveil_once_painted();
  void unveil_after_next_draw(uint64_t generation);
  void unveil_later(guint ms, uint64_t generation);  // 0: at the main loop's next idle turn
  void unveil(uint64_t generation);
  void apply_outline();
  bool subscribed(const std::string& event) const;
  void document_replaced();
  void handle_script_message(JSCValue* message, WebKitScriptMessageReply* reply);

  // GTK and WebKit callbacks.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer self);

  AppCore& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<PageState> page_ = std::make_shared<PageState>();
  std::vector<WindowEventHandler> handlers_;

  bool bridge_ready_ = false;
  uint64_t ready_count_ = 0;
  HeldEvents held_events_;
  std::map<uint64_t, std::string> subscriptions_;  // id -> event name
  uint64_t events_delivered_ = 0;                  // handed to pages, for the test variant
  bool allow_unchecked_load_ = false;
  std::string held_page_;  // the start address while the page waits (AppCore::holding_hidden_pages)
  bool page_waits_for_show_ = false;  // WindowSpec::page_waits_for_show: held until shown
  bool closing_ = false;   // closed, waiting for the main loop to destroy it
  // Mapped with an empty shape until its page has painted (show()); the generation tells a
  // late answer from the current show's.
  bool veiled_ = false;
  uint64_t veil_generation_ = 0;
  bool painted_ = false;  // the page has answered; the view's next draw unveils it
  // Mapped out of the window manager's sight, veiled, only for the page's first paint.
  bool prepainting_ = false;
  bool prepainted_ = false;  // once in the window's life
  bool composited_ = false;  // a partly clear page, painted through the engine's compositor
  // Where the window was asked to be while unmapped, in logical pixels, until it is shown.
  std::optional<std::pair<int, int>> unmapped_move_;

  // set_outline's rounded rectangle (logical pixels), and the shape last given to X for it.
  struct Outline {
    double inset = 0, radius = 0;
  };
  std::optional<Outline> outline_;
  std::vector<OutlinePart> outline_parts_;
  gulong composited_handler_ = 0;
  struct Shaped {
    int width = 0, height = 0;
    bool cut = false;
    std::vector<OutlinePart> parts;
    bool operator==(const Shaped&) const = default;
  };
  std::optional<Shaped> shaped_;

  // set_backdrop_from_screen's picture: a server-side pixmap that X paints the moment the window maps, and
  // the same pixmap as GTK's background for every frame it draws under the page.
  struct Backdrop;
  static void free_backdrop(Backdrop* backdrop);
  std::unique_ptr<Backdrop, void (*)(Backdrop*)> backdrop_{nullptr, nullptr};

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
