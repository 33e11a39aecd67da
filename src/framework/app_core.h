#pragma once

// The framework's application on GTK and WebKit: the one web context, the windows by label,
// the page bridge's dispatch, the event broadcast, the main-thread queue and the exit path.
// Internal to src/framework (facilities that live in src/framework/<name>/ may use it to reach
// the web views, e.g. for web notifications).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/asset_scheme.h"
#include "framework/broadcast_queue.h"
#include "framework/context.h"
#include "framework/main_queue.h"
#include "framework/plugin.h"

namespace nimra::fw {

class WebWindow;
class GdkX11Hooks;
class SingleInstance;

class AppCore final : public AppHandle {
 public:
  struct Parts {
    Context context;
    std::vector<std::shared_ptr<Plugin>> plugins;
    std::vector<std::function<void(AppHandle&)>> managed;
    SetupHook setup;
    CommandHandler invoke_handler;
    std::string invoke_key;
    std::string delivery_key;
  };

  explicit AppCore(Parts parts);
  ~AppCore() override;

  // Opens the display, makes the web context and registers the app:// scheme. A second
  // instance asks the first to show its chat window and ends the process with 0 here.
  Result<void> init();
  [[noreturn]] void run(RunEventHandler on_run_event);

  // -- AppHandle ------------------------------------------------------------------------
  std::shared_ptr<Window> window(std::string_view label) override;
  std::optional<std::chrono::milliseconds> page_hears_for(std::string_view label, std::string_view event) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
  Result<void> emit_all(std::string_view event, std::string payload_json) override;
  Result<void> emit_act(std::string_view event, std::string payload_json, bool keep_unheard = true) override;
  Result<void> emit_all_first(std::string_view event, std::string payload_json, std::string_view first_label) override;
  void run_on_main(std::function<void()> task) override;
  void run_on_main_sync(const std::function<void()>& task) override;
  bool on_main_thread() const override;
  void run_on_main_after(uint32_t ms, std::function<void()> task) override;
  void exit(int code) override;
  void restart() override;
  X11Hooks* x11() override;
  bool compositor_present() override;
  // The package's version, as the shell reports it; the identity's version only has to parse.
  const std::string& version() const override { return context_.package.version; }
  const std::string& identifier() const override { return context_.identifier; }
  std::string plugin_settings(std::string_view plugin) const override;
  Result<RgbaImage> window_icon(uint32_t size) const override;

  // -- framework internals (main thread) --------------------------------------------------
  const Context& context() const { return context_; }
  WebKitWebContext* web_context() const { return web_context_; }
  // New settings for one window's web view, the same for every window but for compositing.
  WebKitSettings* new_web_settings(bool composited) const;
  const std::string& invoke_key() const { return invoke_key_; }
  const std::string& delivery_key() const { return delivery_key_; }
  bool shutting_down() const { return exiting_; }
  bool automation() const { return automation_; }

  // The first web view ever made; later ones are made related to it, so that every window
  // shares one web process.
  WebKitWebView* first_view() const;

  // A page asked for a command: route it and make sure it is answered exactly once.
  void dispatch_invoke(WebWindow& window, InvokeRequest request);
  // A window was destroyed (closed or torn down).
  void forget_window(WebWindow* window);
  // Windows in the order they were created.
  std::vector<std::shared_ptr<WebWindow>> windows() const;
  std::shared_ptr<WebWindow> web_window(std::string_view label) const;

  // A page only the test variant serves at app://localhost<path>.
  void add_test_page(std::string path, std::string mime, std::string body) {
    scheme_.test_pages[std::move(path)] = {std::move(mime), std::move(body)};
  }
  // Adds a facility after the attached ones (the test build's run-event witness). Before Ready.
  void attach_plugin(std::shared_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }
  // Replaces the command handler with one that sees every call first (the test build's hooks).
  void wrap_invoke_handler(std::function<CommandHandler(CommandHandler)> wrap);
  // Called for every web view right after it is made (facilities that hook the views).
  void on_view_created(std::function<void(WebKitWebView*, const std::string& label)> hook);
  const std::vector<std::function<void(WebKitWebView*, const std::string&)>>& view_hooks() const { return view_hooks_; }

  // Whether a hidden window made now keeps its page until the start-up's visible page has
  // started: four pages starting at once in the one web process would make the chat page
  // wait for the other three. The held pages then load one after another.
  bool holding_hidden_pages() const { return holding_hidden_pages_; }
  // A page's bridge announced itself; the first visible one lets the held pages load shortly.
  void page_started(WebWindow& window);

  // A large argument, answer or broadcast has been handled (main thread): once the shell has
  // been quiet for a moment, the allocator gives the pages it kept for it back to the system.
  void after_large_work(size_t bytes);

  // The second launch's request: show, un-minimise and focus the chat window.
  void activate_from_another_launch();

  // The opener facility's way of opening an address in the user's default handler; links
  // that the navigation policy sends out are dropped while none is set.
  void set_external_opener(std::function<void(const std::string& uri)> opener) { opener_ = std::move(opener); }
  void open_externally(const std::string& uri);

 private:
  void ready();
  void release_hidden_pages();
  void load_next_held_page();
  void deliver_run_event(RunEvent event);
  void begin_exit(int code, bool relaunch);
  [[noreturn]] void finish_process();
  Result<void> emit(std::string_view event, std::string payload_json, BroadcastQueue::Kind kind,
                    std::string_view first_label = {});
  void broadcast_now(const std::string& event, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind kind,
                     const std::string& first_label);
  static gboolean on_main_wake(gpointer self);
  static gboolean on_signal(gpointer self);
  static gboolean on_hidden_pages_due(gpointer self);
  static gboolean on_trim_due(gpointer self);

  Context context_;
  std::vector<std::shared_ptr<Plugin>> core_plugins_;  // the framework's own: event, window
  std::vector<std::shared_ptr<Plugin>> plugins_;       // the attached facilities, in order
  std::vector<std::function<void(AppHandle&)>> managed_;
  std::function<void(const std::string&)> opener_;
  SetupHook setup_;
  CommandHandler invoke_handler_;
  RunEventHandler on_run_event_;
  std::vector<std::function<void(WebKitWebView*, const std::string&)>> view_hooks_;

  SchemeSource scheme_;
  MainQueue queue_;
  BroadcastQueue broadcasts_;
  std::string invoke_key_;
  std::string delivery_key_;
  bool automation_ = false;

  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<GdkX11Hooks> x11_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  std::vector<std::shared_ptr<WebWindow>> closed_windows_;  // kept until the loop is idle
  GdkPixbuf* icon_ = nullptr;

  std::vector<std::string> args_;  // as started, for a restart
  bool running_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  bool relaunch_ = false;
  bool holding_hidden_pages_ = false;
  bool hidden_pages_soon_ = false;  // the visible page has started: the timer is the short one
  guint hidden_pages_timer_ = 0;
  guint trim_timer_ = 0;
  std::vector<guint> signal_sources_;
};

// Fresh random text for the page keys (hex of `bytes` random bytes from the kernel).
std::string random_key(size_t bytes = 16);

}  // namespace nimra::fw
