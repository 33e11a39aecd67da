#include "hotkeys/portal_shortcuts.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/log.h"
#include "framework/portal/portal_request.h"
#include "hotkeys/event_clock.h"
#include "hotkeys/portal_bindings.h"
#include "hotkeys/x11_global_shortcuts.h"

namespace nimra::hotkeys {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// A desktop may ask the user before it binds anything; the shell runs on meanwhile.
constexpr auto kAnswerWait = std::chrono::seconds(60);
// The same at every start: a desktop that names its record of the bindings after it keeps one.
constexpr const char* kSessionToken = "nimra_hotkeys";

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display && *display;
}

}  // namespace

// One portal session for the process, holding the five bindings. Every request is answered
// later on the main thread; nothing waits. Activated and Deactivated arrive on the main thread
// (the subscription is made there) as presses and releases.
//
// Desktops differ in where they take the bindings: the interface's CreateSession with the
// shortcuts in its options (what KDE Plasma 5.27 reads, naming its shortcut component after
// the session's handle token, which is therefore the same at every start), or BindShortcuts
// (what GNOME and later versions read; Plasma 5.27 opens its shortcut settings for it). So the
// shortcuts go into CreateSession, and BindShortcuts is sent only when the session does not
// hold them all already. A desktop that binds none of them leaves the X11 grab in charge.
class PortalShortcuts : public GlobalShortcuts, public std::enable_shared_from_this<PortalShortcuts> {
 public:
  using Fallback = std::function<std::shared_ptr<GlobalShortcuts>()>;

  PortalShortcuts(fw::AppHandle& app, ShortcutHandler handler, portal::Bus bus, Fallback fallback)
      : app_(app), handler_(std::move(handler)), bus_(std::move(bus)), fallback_(std::move(fallback)) {}
  ~PortalShortcuts() override {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
  }

  void register_all(const std::vector<HotkeyBinding>& bindings, Outcomes done) override {
    if (answered_) return done(outcomes_);
    waiting_.push_back(std::move(done));
    if (started_) return;
    started_ = true;
    bindings_ = bindings;
    for (const auto& b : bindings_) by_id_.emplace(b.action, b.shortcut);
    listen("Activated", ShortcutState::Pressed);
    listen("Deactivated", ShortcutState::Released);
    create_session();
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    for (size_t i = 0; i < bindings_.size() && i < outcomes_.size(); ++i) {
      if (bindings_[i].shortcut == shortcut) return outcomes_[i];
    }
    return error(describe_shortcut(shortcut) +
                 " is bound together with the other hotkeys, and the desktop has not answered");
  }

 private:
  using Then = void (PortalShortcuts::*)(Result<portal::Response>);

  // Starts `method` and hands its answer to `then`, if this object still exists by then.
  void request(const char* method, GVariant* parameters, const std::string& token, Then then) {
    std::weak_ptr<PortalShortcuts> weak = weak_from_this();
    portal::call_request_async(bus_.get(), kInterface, method, parameters, token, kAnswerWait,
                               [weak, then](Result<portal::Response> answer) {
                                 if (auto self = weak.lock()) ((*self).*then)(std::move(answer));
                               });
  }

  GVariant* shortcut_list() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& b : bindings_) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(portal_description(b.action).c_str()));
      const std::string trigger = portal_trigger(b.shortcut);
      if (!trigger.empty()) {
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
      }
      g_variant_builder_add(&list, "(sa{sv})", b.action.c_str(), &props);
    }
    return g_variant_builder_end(&list);
  }

  void create_session() {
    const std::string token = portal::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
    request("CreateSession", g_variant_new("(a{sv})", &options), token, &PortalShortcuts::on_session);
  }

  void on_session(Result<portal::Response> answer) {
    if (!answer) return fall_back("the desktop's shortcut portal: " + answer.error());
    if (answer->code != 0) return fall_back("the desktop's shortcut portal: " + portal::describe_refusal(answer->code));
    // The handle is a string in the interface's first version and may be an object path.
    GVariant* handle = g_variant_lookup_value(answer->results.get(), "session_handle", nullptr);
    std::string text;
    if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
      text = g_variant_get_string(handle, nullptr);
    }
    if (handle) g_variant_unref(handle);
    if (!g_variant_is_object_path(text.c_str())) return fall_back("the desktop's shortcut portal gave no session");
    session_ = text;
    // A desktop that took them from the session's options may say so right here.
    if (holds_all(bound_ids(*answer))) return finish(bound_ids(*answer));
    const std::string token = portal::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request("ListShortcuts", g_variant_new("(oa{sv})", session_.c_str(), &options), token, &PortalShortcuts::on_list);
  }

  void on_list(Result<portal::Response> answer) {
    if (answer && answer->code == 0 && holds_all(bound_ids(*answer))) return finish(bound_ids(*answer));
    const std::string token = portal::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request("BindShortcuts", g_variant_new("(o@a(sa{sv})sa{sv})", session_.c_str(), shortcut_list(), "", &options),
            token, &PortalShortcuts::on_bound);
  }

  void on_bound(Result<portal::Response> answer) {
    if (!answer) return fall_back("the desktop's shortcut portal: " + answer.error());
    if (answer->code != 0) return fall_back("the desktop's shortcut portal: " + portal::describe_refusal(answer->code));
    const auto bound = bound_ids(*answer);
    bool any = false;
    for (const auto& b : bindings_) any = any || bound.count(b.action);
    if (!any) return fall_back("the desktop's shortcut portal bound none of them");
    finish(bound);
  }

  static std::set<std::string> bound_ids(const portal::Response& answer) {
    std::set<std::string> bound;
    if (!answer.results) return bound;
    GVariant* shortcuts = g_variant_lookup_value(answer.results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (!shortcuts) return bound;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      bound.insert(id);
      g_variant_unref(props);
    }
    g_variant_unref(shortcuts);
    return bound;
  }

  bool holds_all(const std::set<std::string>& bound) const {
    for (const auto& b : bindings_) {
      if (!bound.count(b.action)) return false;
    }
    return !bindings_.empty();
  }

  void finish(const std::set<std::string>& bound) { answer(bind_outcomes(bindings_, bound)); }

  void answer(std::vector<Result<void>> outcomes) {
    answered_ = true;
    outcomes_ = std::move(outcomes);
    std::vector<Outcomes> waiting;
    waiting.swap(waiting_);
    for (auto& done : waiting) done(outcomes_);
  }

  // The desktop bound nothing: the X11 grab takes over, with the line that says what it can do.
  void fall_back(const std::string& why) {
    if (!session_.empty()) {
      g_dbus_connection_call(bus_.get(), portal::kBusName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      session_.clear();
    }
    log_err(why + ": the hotkeys work only while a Nimra window has the focus");
    auto grab = fallback_ ? fallback_() : nullptr;
    if (!grab) {
      return answer(std::vector<Result<void>>(bindings_.size(), Result<void>(error(why))));
    }
    std::weak_ptr<PortalShortcuts> weak = weak_from_this();
    grab->register_all(bindings_, [weak](std::vector<Result<void>> outcomes) {
      if (auto self = weak.lock()) self->answer(std::move(outcomes));
    });
  }

  struct Listener {
    PortalShortcuts* self;
    ShortcutState state;
  };

  void listen(const char* signal, ShortcutState state) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), portal::kBusName, kInterface, signal, portal::kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &PortalShortcuts::on_signal, new Listener{this, state},
        [](gpointer data) { delete static_cast<Listener*>(data); }));
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
    PortalShortcuts& self = *listener->self;
    if (self.session_.empty() || self.session_ != session) return;
    auto it = self.by_id_.find(id);
    if (it == self.by_id_.end()) return;
    try {
      self.handler_(self.app_, it->second, listener->state, self.clock_.at(timestamp, Clock::now()));
    } catch (...) {
      // The handler runs inside the main loop's dispatch; nothing may unwind through it.
    }
  }

  fw::AppHandle& app_;
  ShortcutHandler handler_;
  EventClock clock_;  // the portal's timestamps, in milliseconds
  portal::Bus bus_;
  Fallback fallback_;
  bool started_ = false;
  bool answered_ = false;
  std::vector<HotkeyBinding> bindings_;
  std::string session_;
  std::map<std::string, Shortcut> by_id_;
  std::vector<Result<void>> outcomes_;
  std::vector<Outcomes> waiting_;
  std::vector<guint> subscriptions_;
};

SessionShortcutPlugin::SessionShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}
SessionShortcutPlugin::~SessionShortcutPlugin() = default;

void SessionShortcutPlugin::setup(fw::AppHandle& app) {
  if (wayland_session()) {
    auto bus = portal::session_bus();
    if (bus && portal::interface_version(bus->get(), kInterface)) {
      portal_ = std::make_shared<PortalShortcuts>(app, handler_, std::move(bus.value()), [this, &app] {
        x11_ = std::make_unique<GlobalShortcutPlugin>(handler_);
        x11_->setup(app);  // now the application's GlobalShortcuts
        return app.state<GlobalShortcuts>();
      });
      app.manage<GlobalShortcuts>(portal_);
      return;
    }
    log_err("the desktop offers no global-shortcut portal: the hotkeys work only while a Nimra window has the focus");
  }
  x11_ = std::make_unique<GlobalShortcutPlugin>(handler_);
  x11_->setup(app);
}

}  // namespace nimra::hotkeys
