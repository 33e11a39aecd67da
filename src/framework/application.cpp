#include "framework/application.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <malloc.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/log.h"
#include "config/compiled.h"
#include "framework/app_core.h"
#include "framework/asset_scheme.h"
#include "framework/bridge_protocol.h"
#include "framework/core_plugins.h"
#include "framework/downloads.h"
#include "framework/invoke_bridge.h"
#include "framework/painting.h"
#include "framework/permissions.h"
#include "framework/private_dir.h"
#include "framework/relaunch.h"
#include "framework/single_instance.h"
#include "framework/test_build.h"
#include "framework/web_window.h"
#include "framework/window_icon.h"
#include "framework/x11_hooks_gdk.h"

namespace nimra::fw {
namespace {

// What counts as large: a selection's picture, a long text; not a page's everyday commands.
constexpr size_t kLargeWorkBytes = size_t{1} << 20;
// Quiet for this long after the last large piece of work: a run of them trims once, at its end.
constexpr guint kTrimAfterMs = 2000;

bool valid_window_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::string random_key(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t filled = 0;
  while (filled < bytes) {
    const ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness at all: GLib's generator is seeded from /dev/urandom as well.
      for (; filled < bytes; ++filled) raw[filled] = static_cast<char>(g_random_int_range(0, 256));
      break;
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// -- AppCore ------------------------------------------------------------------------------

AppCore::AppCore(Parts parts)
    : context_(std::move(parts.context)),
      plugins_(std::move(parts.plugins)),
      managed_(std::move(parts.managed)),
      setup_(std::move(parts.setup)),
      invoke_handler_(std::move(parts.invoke_handler)),
      queue_([this] { g_idle_add_full(G_PRIORITY_DEFAULT, on_main_wake, this, nullptr); }),
      broadcasts_([this](const std::string& event, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind kind,
                         const std::string& first_label) { broadcast_now(event, payload, kind, first_label); }),
      invoke_key_(std::move(parts.invoke_key)),
      delivery_key_(std::move(parts.delivery_key)) {}

WebKitSettings* AppCore::new_web_settings(bool composited) const {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, test_build());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, test_build());
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The test variant has stand-in microphones and cameras, so media permissions can be seen.
  webkit_settings_set_enable_mock_capture_devices(settings, test_build());
  webkit_settings_set_hardware_acceleration_policy(
      settings, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

AppCore::~AppCore() {
  // Never reached while the process runs (run() ends it); kept for a build that fails.
  if (web_context_) g_object_unref(web_context_);
  if (icon_) g_object_unref(icon_);
}

Result<void> AppCore::init() {
  queue_.bind_to_current_thread();
  args_ = own_arguments();
  automation_ = test_build() && automation_requested();

  choose_page_painting();  // before GTK starts its threads, and before any web process

  // Always X11: global key grabs, the XEmbed tray and window placement need it.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return error(display && *display ? fmt::format("cannot open the display {}", display)
                                     : std::string("cannot open the display (DISPLAY is not set)"));
  }

  single_instance_ = std::make_unique<SingleInstance>(context_.identifier, [this] { activate_from_another_launch(); });
  if (auto role = single_instance_->claim(); !role) {
    log_err("could not check for a running instance: " + role.error());
  } else if (*role == SingleInstance::Role::Secondary) {
    ::_exit(0);  // the running shell shows its chat window; this launch has nothing to do
  }

  x11_ = std::make_unique<GdkX11Hooks>();

  // The default window icon for every window (and, through window_icon(), the tray).
  icon_ = load_window_icon(context_.window_icon_png);

  // One web context with one persistent store for every window: browser storage is shared
  // by all of them and survives restarts. The folders hold the user's tokens, so only the
  // user may enter them.
  const auto data_dir = user_data_dir() / context_.identifier;
  const auto cache_dir = user_cache_dir() / context_.identifier;
  if (auto ok = ensure_private_dir(data_dir); !ok) return error(ok.error());
  if (auto ok = ensure_private_dir(cache_dir); !ok) return error(ok.error());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  // A handful of local pages: no back-forward cache or big memory caches to keep.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme_.assets = context_.assets;
  scheme_.content_security_policy = context_.content_security_policy;
  register_app_scheme(web_context_, scheme_);
  guard_downloads(web_context_);

  // SIGTERM, SIGINT and SIGHUP end the shell like its own quit: through the Exit run event,
  // so a sidecar it started is stopped.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources_.push_back(g_unix_signal_add(sig, on_signal, this));

  for (const auto& manage : managed_) manage(*this);
  core_plugins_.push_back(make_event_plugin(*this));
  core_plugins_.push_back(make_window_plugin(*this));
  for (auto& plugin : plugins_) {
    try {
      plugin->setup(*this);
    } catch (const std::exception& e) {
      return error(fmt::format("the {} facility failed to start: {}", plugin->name(), e.what()));
    }
  }
  install_test_build(*this);
  return {};
}

void AppCore::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  running_ = true;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<AppCore*>(self)->ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  finish_process();
}

void AppCore::deliver_run_event(RunEvent event) {
  try {
    if (on_run_event_) on_run_event_(*this, event);
  } catch (const std::exception& e) {
    log_err(std::string("the run-event handler failed: ") + e.what());
  } catch (...) {
    log_err("the run-event handler failed");
  }
  for (auto& plugin : plugins_) {
    try {
      plugin->on_run_event(*this, event);
    } catch (const std::exception& e) {
      log_err(fmt::format("the {} facility failed on a run event: {}", plugin->name(), e.what()));
    } catch (...) {
      log_err(fmt::format("the {} facility failed on a run event", plugin->name()));
    }
  }
}

void AppCore::exit(int code) {
  queue_.post([this, code] { begin_exit(code, false); });
}

void AppCore::restart() {
  queue_.post([this] { begin_exit(0, true); });
}

void AppCore::begin_exit(int code, bool relaunch) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  relaunch_ = relaunch;
  // The handlers see Exit while every window still exists.
  deliver_run_event(RunEvent::Exit);
  auto windows = windows_;
  for (auto& window : windows) window->destroy_now();
  deliver_run_event(RunEvent::Exited);
  release_pending_replies();
  queue_.close();
  gtk_main_quit();
}

void AppCore::finish_process() {
  for (guint id : signal_sources_) g_source_remove(id);
  if (relaunch_) {
    if (single_instance_) single_instance_->release();
    auto failed = execute_anew(args_);
    log_err("could not restart: " + failed.error());
    ::_exit(1);
  }
  ::_exit(exit_code_);
}

gboolean AppCore::on_main_wake(gpointer self) {
  auto* app = static_cast<AppCore*>(self);
  app->queue_.drain();
  app->closed_windows_.clear();
  return G_SOURCE_REMOVE;
}

gboolean AppCore::on_signal(gpointer self) {
  static_cast<AppCore*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

std::shared_ptr<Window> AppCore::window(std::string_view label) {
  return web_window(label);
}

std::shared_ptr<WebWindow> AppCore::web_window(std::string_view label) const {
  if (!queue_.on_main_thread()) {
    std::shared_ptr<WebWindow> found;
    const_cast<MainQueue&>(queue_).run_sync([&] { found = web_window(label); });
    return found;
  }
  for (const auto& w : windows_) {
    if (w->label() == label && !w->destroyed()) return w;
  }
  return nullptr;
}

std::optional<std::chrono::milliseconds> AppCore::page_hears_for(std::string_view label, std::string_view event) {
  if (!queue_.on_main_thread()) {
    std::optional<std::chrono::milliseconds> answer;
    queue_.run_sync([&] { answer = page_hears_for(label, event); });
    return answer;
  }
  const auto w = web_window(label);
  if (!w) return std::nullopt;
  const auto since = w->heard_since(std::string(event));
  if (!since) return std::nullopt;
  // The subscriptions were timed by the same monotonic clock.
  return std::chrono::milliseconds(std::max<int64_t>(0, g_get_monotonic_time() - *since) / 1000);
}

std::vector<std::shared_ptr<WebWindow>> AppCore::windows() const {
  return windows_;
}

WebKitWebView* AppCore::first_view() const {
  for (const auto& w : windows_) {
    if (w->view()) return w->view();
  }
  return nullptr;
}

Result<std::shared_ptr<Window>> AppCore::create_window(const WindowSpec& spec) {
  if (!queue_.on_main_thread()) {
    std::optional<Result<std::shared_ptr<Window>>> out;
    queue_.run_sync([&] { out.emplace(create_window(spec)); });
    if (!out) return error("the application is exiting");
    return std::move(*out);
  }
  if (exiting_) return error("the application is exiting");
  if (!valid_window_label(spec.label)) return error(fmt::format("\"{}\" is not a window label", spec.label));
  if (web_window(spec.label)) return error(fmt::format("a window labelled {} already exists", spec.label));
  if (spec.url.empty() || spec.url.front() == '/' || spec.url.find("://") != std::string::npos) {
    return error(fmt::format("\"{}\" is not a page of the application", spec.url));
  }
  auto made = WebWindow::create(*this, spec);
  if (!made) return error(made.error());
  windows_.push_back(*made);
  return std::shared_ptr<Window>(*made);
}

void AppCore::forget_window(WebWindow* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == window) {
      // Released from the main loop, never inside the window's own destroy signal.
      closed_windows_.push_back(std::move(*it));
      windows_.erase(it);
      queue_.post([] {});
      return;
    }
  }
}

Result<void> AppCore::emit_all(std::string_view event, std::string payload_json) {
  return emit(event, std::move(payload_json), BroadcastQueue::Kind::State);
}

Result<void> AppCore::emit_act(std::string_view event, std::string payload_json, bool keep_unheard) {
  return emit(event, std::move(payload_json),
              keep_unheard ? BroadcastQueue::Kind::Act : BroadcastQueue::Kind::ActForSubscribers);
}

Result<void> AppCore::emit_all_first(std::string_view event, std::string payload_json, std::string_view first_label) {
  return emit(event, std::move(payload_json), BroadcastQueue::Kind::State, first_label);
}

Result<void> AppCore::emit(std::string_view event, std::string payload_json, BroadcastQueue::Kind kind,
                           std::string_view first_label) {
  if (!valid_event_name(event)) return error(fmt::format("invalid event name {}", event));
  if (payload_json.size() >= kLargeWorkBytes) {
    if (queue_.on_main_thread()) {
      after_large_work(payload_json.size());
    } else {
      queue_.post([this, size = payload_json.size()] { after_large_work(size); });
    }
  }
  if (!nlohmann::json::accept(payload_json)) return error(fmt::format("the payload of {} is not JSON", event));
  if (queue_.closed()) return error("the application is exiting");
  broadcasts_.add(std::string(event), std::move(payload_json), kind, std::string(first_label));
  if (queue_.on_main_thread()) {
    // Handed out now, after any that other threads made before it: the caller's next step
    // (showing a window, closing the overlay) comes after every page has it.
    broadcasts_.deliver_pending();
  } else {
    // Through the one main queue, in the order they were made.
    queue_.post([this] { broadcasts_.deliver_pending(); });
  }
  return {};
}

void AppCore::broadcast_now(const std::string& event, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind kind,
                            const std::string& first_label) {
  auto windows = windows_;
  hand_first(windows, first_label);
  if (kind == BroadcastQueue::Kind::State) {
    for (const auto& w : windows) w->deliver_event(event, payload);
    return;
  }
  // An act is done by the pages subscribed to it now, and by no page that subscribes later;
  // only when none is subscribed is it kept, by every page that starts, for the first of them.
  const bool heard = std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w->subscribed(event); });
  const bool keep = !heard && kind == BroadcastQueue::Kind::Act;
  const HeldEvents::Claim claim = keep ? std::make_shared<bool>(false) : nullptr;
  for (const auto& w : windows) w->deliver_event(event, payload, keep, claim);
}

void AppCore::run_on_main(std::function<void()> task) {
  queue_.post(std::move(task));
}

void AppCore::run_on_main_sync(const std::function<void()>& task) {
  queue_.run_sync(task);
}

bool AppCore::on_main_thread() const {
  return queue_.on_main_thread();
}

void AppCore::run_on_main_after(uint32_t ms, std::function<void()> task) {
  struct Later {
    AppCore* app;
    std::function<void()> task;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        if (!later->app->queue_.closed()) later->task();  // like the queue's tasks, none at exit
        return G_SOURCE_REMOVE;
      },
      new Later{this, std::move(task)}, [](gpointer data) { delete static_cast<Later*>(data); });
}

X11Hooks* AppCore::x11() {
  return x11_.get();
}

// GDK follows the _NET_WM_CM_S<n> selection owner through XFixes, so this is current.
bool AppCore::compositor_present() {
  GdkScreen* screen = gdk_screen_get_default();
  return screen != nullptr && gdk_screen_is_composited(screen);
}

std::string AppCore::plugin_settings(std::string_view plugin) const {
  return context_.plugin_settings_json(plugin);
}

Result<RgbaImage> AppCore::window_icon(uint32_t size) const {
  return window_icon_pixels(icon_, size);
}

void AppCore::after_large_work(size_t bytes) {
  if (bytes < kLargeWorkBytes || exiting_) return;
  if (trim_timer_ != 0) g_source_remove(trim_timer_);
  trim_timer_ = g_timeout_add(kTrimAfterMs, on_trim_due, this);
}

gboolean AppCore::on_trim_due(gpointer self) {
  static_cast<AppCore*>(self)->trim_timer_ = 0;
  // glibc keeps the freed pages of large buffers (a command's arguments and their copies, an
  // answer on its way, a broadcast's payload) in its arenas, the worker threads' too, and gives
  // them back only when a later allocation happens to make it trim: after a few large inputs
  // and then nothing, the shell would hold them for good.
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void AppCore::dispatch_invoke(WebWindow& window, InvokeRequest request) {
  after_large_work(request.args_json.size());
  const std::string command = request.command;
  const auto responder = request.responder;
  try {
    std::string_view family, name;
    if (command.starts_with("plugin:")) {
      // The page is one of ours (the bridge refuses anything else), so it is a local page.
      if (!context_.permissions.allows(command, window.label(), PageOrigin::Local)) {
        responder->reject(refusal_text(command, window.label(), PageOrigin::Local));
        return;
      }
      if (split_framework_command(command, family, name)) {
        for (auto* list : {&core_plugins_, &plugins_}) {
          for (auto& plugin : *list) {
            if (plugin->name() == family && plugin->handle(*this, name, request)) return;
          }
        }
      }
      responder->reject(not_found_text(command));
      return;
    }
    if (invoke_handler_ && invoke_handler_(*this, request)) return;
    responder->reject(not_found_text(command));
  } catch (const std::exception& e) {
    responder->reject(fmt::format("Command {} failed: {}", command, e.what()));
  } catch (...) {
    responder->reject(fmt::format("Command {} failed", command));
  }
}

void AppCore::wrap_invoke_handler(std::function<CommandHandler(CommandHandler)> wrap) {
  invoke_handler_ = wrap(std::move(invoke_handler_));
}

void AppCore::on_view_created(std::function<void(WebKitWebView*, const std::string&)> hook) {
  view_hooks_.push_back(std::move(hook));
}

void AppCore::activate_from_another_launch() {
  auto chat = web_window("chat");
  if (!chat) return;
  (void)chat->show();
  (void)chat->unminimize();
  (void)chat->set_focus();
}

void AppCore::open_externally(const std::string& uri) {
  if (opener_) opener_(uri);
}

// -- Application and Builder --------------------------------------------------------------

Application::Application(std::unique_ptr<AppCore> core) : core_(std::move(core)) {}
Application::~Application() = default;
AppHandle& Application::handle() {
  return *core_;
}
void Application::run(RunEventHandler on_run_event) {
  core_->run(std::move(on_run_event));
}

Builder::Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder Builder::with_defaults() {
  Builder builder;
  builder.invoke_key_ = random_key();
  return builder;
}

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  if (plugin) plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(Context context) {
  AppCore::Parts parts;
  parts.context = std::move(context);
  parts.plugins = std::move(plugins_);
  parts.managed = std::move(managed_);
  parts.setup = std::move(setup_);
  parts.invoke_handler = std::move(invoke_handler_);
  parts.invoke_key = std::move(invoke_key_);
  parts.delivery_key = random_key();
  auto core = std::make_unique<AppCore>(std::move(parts));
  if (auto ok = core->init(); !ok) return error(ok.error());
  return std::make_unique<Application>(std::move(core));
}

Result<Context> generate_context() {
  ContextSources sources{config::app_json(),         config::policy_json(),     config::updater_json(),
                         config::permissions_json(), config::window_icon_png(), embedded_assets()};
  // Only the test variant ever has a fault to put in.
  const std::string fault = context_fault();
  std::string broken;
  if (fault == "panic") throw std::runtime_error("a fault put in by the test");
  if (fault == "version" || fault == "identity-version") {
    // The first "0.1.0" is the identity's; the package's comes later.
    broken = std::string(sources.app_json);
    broken.replace(broken.find("\"0.1.0\""), 7, fault == "version" ? "\"0.1\"" : "\"0.9.0\"");
    sources.app_json = broken;
  }
  return build_context(sources);
}

}  // namespace nimra::fw
