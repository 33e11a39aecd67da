#pragma once

// The page in a window: its WebKit web view with a user-content manager of its own (so that
// the bridge knows which window every invoke came from), the load and the view's policies
// (navigation, permissions, new windows, a crashed web process), and the page's side of the
// bridge: its script messages, its subscriptions, the events kept for it and the delivery of
// events and channel messages to it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/held_events.h"

namespace nimra::fw {

class AppCore;
class PageDrops;
class WebWindow;

// What other threads may ask of a page: is the document that opened a channel still there?
struct PageState {
  std::atomic<uint64_t> generation{1};  // bumped for every new document
  std::atomic<bool> alive{true};        // false once the window is gone
};

// Answers a script message at once, from inside its handler, with a value made in the context
// of the message's own value: while the handler runs, that is the context the engine reads the
// answer in. An answer that may come later goes through make_script_responder.
void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& encoded);

class WebPage {
 public:
  WebPage(AppCore& app, WebWindow& window);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Makes the view for `spec`; the window puts it in place.
  GtkWidget* build(const WindowSpec& spec);
  // Whether the page of `spec` is held back from the start (a hidden window while the shell
  // holds hidden windows' pages), so that its view need not be made before it loads.
  bool held_at_start(const WindowSpec& spec) const;
  // Loads the page, or holds it back while the shell holds hidden windows' pages at start (or,
  // for WindowSpec::page_waits_for_show, until the window is shown).
  void start(const WindowSpec& spec);
  // Starts loading the page held back at start, if it still holds one and may load now
  // (`window_mapped`: for a page that waits for its window to be shown): whether it did.
  bool load_held(bool window_mapped);
  // Whether load_held would load now (the view aside).
  bool may_load_held(bool window_mapped) const;
  // Loads an address without the navigation policy (the test build's foreign-page checks).
  void load_unchecked(const std::string& uri);

  WebKitWebView* view() const { return view_; }
  const std::shared_ptr<PageState>& state() const { return state_; }
  // A partly clear page, painted through the engine's compositor.
  bool composited() const { return composited_; }
  bool bridge_ready() const { return bridge_ready_; }
  uint64_t bridge_ready_count() const { return ready_count_; }
  uint64_t events_delivered() const { return events_delivered_; }

  // An event for this page: handed to the page's subscriptions of that name that the shell
  // accepted; while the page starts, kept for it when it has no subscription of that name
  // yet, or behind what is kept already (HeldEvents); otherwise dropped. `keep` false: an
  // act that some page was subscribed to, for no page to keep; `claim`: an act no page was
  // subscribed to, kept by every starting page for the first that takes it.
  void deliver_event(const std::string& event, const std::shared_ptr<const std::string>& payload, bool keep = true,
                     const HeldEvents::Claim& claim = {});
  bool subscribed(const std::string& event) const;
  // When the current document first subscribed to `event` (g_get_monotonic_time); none while
  // it has not.
  std::optional<int64_t> heard_since(const std::string& event) const { return held_events_.heard_since(event); }
  // A subscription of the current document that the shell accepted ("plugin:event|listen"),
  // and its end; a new document starts with none. A subscription is handed what was kept for
  // it, in the order sent, once what was kept before it has its subscriptions too.
  void accept_subscription(uint64_t id, std::string event);
  void end_subscription(uint64_t id);
  // The page's application has made the subscriptions it makes as it starts: what was kept
  // for it is handed over, or let go when it did not subscribe to it, and nothing more is kept.
  void page_subscribed(uint64_t generation);
  // Lets go of kept events past their age, and sets the timer for the next.
  void expire_kept();
  // For the test variant: whether the page has said it started, how many events it keeps, and
  // the names of the events handed to the current document, oldest first (the last 64).
  bool page_has_started() const { return held_events_.started(); }
  size_t events_kept() const { return held_events_.size(); }
  const std::deque<std::string>& delivered_names() const { return delivered_names_; }
  // A channel message for the document `generation`; dropped when that document is gone.
  void deliver_channel(uint64_t generation, uint64_t channel, const std::string& payload);

  // The window was closed: the page takes nothing more.
  void close() { state_->alive = false; }
  // The window and its view are gone.
  void window_destroyed();

 private:
  void send_to_page(const char* kind, GVariant* target, const std::string& payload);
  void bridge_became_ready();
  void document_replaced();
  void hand_over(std::vector<HeldEvents::Event> events);
  void send_event(const std::string& event, const std::string& payload);
  void expire_kept_later();
  void handle_script_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void release_content();

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  AppCore& app_;
  WebWindow& window_;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<PageState> state_ = std::make_shared<PageState>();
  std::shared_ptr<PageDrops> drops_;  // files dropped or pasted from outside, for a page that asks
  bool composited_ = false;

  bool bridge_ready_ = false;
  uint64_t ready_count_ = 0;
  HeldEvents held_events_;
  bool expiry_timer_ = false;                      // a timer lets go of kept events as they pass their age
  std::map<uint64_t, std::string> subscriptions_;  // id -> event name
  uint64_t events_delivered_ = 0;                  // handed to pages, for the test variant
  std::deque<std::string> delivered_names_;
  bool allow_unchecked_load_ = false;
  std::string held_page_;        // the start address while the page waits (AppCore::holding_hidden_pages)
  bool waits_for_show_ = false;  // WindowSpec::page_waits_for_show: held until shown
};

}  // namespace nimra::fw
