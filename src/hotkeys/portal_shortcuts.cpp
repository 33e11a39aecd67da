#include "hotkeys/portal_shortcuts.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/log.h"
#include "framework/portal/portal_request.h"
#include "hotkeys/portal_bindings.h"
#include "hotkeys/x11_global_shortcuts.h"

namespace nimra::hotkeys {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// A desktop may ask the user before it binds anything; the windows stay alive meanwhile.
constexpr auto kAnswerWait = std::chrono::seconds(60);

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display && *display;
}

}  // namespace

// One portal session for the process, holding the five bindings. Activated and Deactivated
// arrive on the main thread (the subscription is made there) as presses and releases.
class PortalShortcuts : public GlobalShortcuts {
 public:
  PortalShortcuts(fw::AppHandle& app, ShortcutHandler handler, portal::Bus bus)
      : app_(app), handler_(std::move(handler)), bus_(std::move(bus)) {}
  ~PortalShortcuts() override {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
  }

  void prepare(const std::vector<HotkeyBinding>& bindings) override {
    if (prepared_) return;
    prepared_ = true;
    const auto outcome = bind(bindings);
    for (size_t i = 0; i < bindings.size(); ++i) {
      outcomes_.emplace(bindings[i].shortcut, outcome ? (*outcome)[i] : Result<void>(error(outcome.error())));
    }
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    if (!prepared_) prepare(hotkey_table());
    auto it = outcomes_.find(shortcut);
    if (it == outcomes_.end()) return error(describe_shortcut(shortcut) + " is not one of the shell's hotkeys");
    return it->second;
  }

 private:
  struct ShortcutLess {
    bool operator()(const Shortcut& a, const Shortcut& b) const {
      return std::tie(a.modifiers, a.code) < std::tie(b.modifiers, b.code);
    }
  };

  Result<std::vector<Result<void>>> bind(const std::vector<HotkeyBinding>& bindings) {
    auto session = create_session();
    if (!session) return error(session.error());
    session_ = *session;
    for (const auto& b : bindings) by_id_.emplace(b.action, b.shortcut);
    listen("Activated", ShortcutState::Pressed);
    listen("Deactivated", ShortcutState::Released);

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& b : bindings) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(portal_description(b.action).c_str()));
      const std::string trigger = portal_trigger(b.shortcut);
      if (!trigger.empty()) {
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
      }
      g_variant_builder_add(&list, "(sa{sv})", b.action.c_str(), &props);
    }
    const std::string token = portal::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto answer = portal::call_request(bus_.get(), kInterface, "BindShortcuts",
                                       g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options),
                                       token, kAnswerWait);
    if (!answer) return error("the desktop's shortcut portal failed: " + answer.error());
    if (answer->code != 0) return error("the desktop's shortcut portal: " + portal::describe_refusal(answer->code));

    std::set<std::string> bound;
    GVariant* shortcuts = g_variant_lookup_value(answer->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (shortcuts) {
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const gchar* id = nullptr;
      GVariant* props = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        bound.insert(id);
        g_variant_unref(props);
      }
      g_variant_unref(shortcuts);
    }
    return bind_outcomes(bindings, bound);
  }

  Result<std::string> create_session() {
    const std::string token = portal::new_token();
    const std::string session_token = portal::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    auto answer =
        portal::call_request(bus_.get(), kInterface, "CreateSession", g_variant_new("(a{sv})", &options), token, kAnswerWait);
    if (!answer) return error("the desktop's shortcut portal failed: " + answer.error());
    if (answer->code != 0) return error("the desktop's shortcut portal: " + portal::describe_refusal(answer->code));
    // The handle is a string in the interface's first version and may be an object path.
    GVariant* handle = g_variant_lookup_value(answer->results.get(), "session_handle", nullptr);
    if (!handle) return error("the desktop's shortcut portal gave no session");
    std::string text;
    if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(handle, nullptr);
    }
    g_variant_unref(handle);
    if (!g_variant_is_object_path(text.c_str())) return error("the desktop's shortcut portal gave no session");
    return text;
  }

  struct Listener {
    PortalShortcuts* self;
    ShortcutState state;
  };

  void listen(const char* signal, ShortcutState state) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), portal::kBusName, kInterface, signal, portal::kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &PortalShortcuts::on_signal, new Listener{this, state}, [](gpointer data) { delete static_cast<Listener*>(data); }));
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
    if (self.session_ != session) return;
    auto it = self.by_id_.find(id);
    if (it == self.by_id_.end()) return;
    try {
      self.handler_(self.app_, it->second, listener->state);
    } catch (...) {
      // The handler runs inside the main loop's dispatch; nothing may unwind through it.
    }
  }

  fw::AppHandle& app_;
  ShortcutHandler handler_;
  portal::Bus bus_;
  bool prepared_ = false;
  std::string session_;
  std::map<std::string, Shortcut> by_id_;
  std::map<Shortcut, Result<void>, ShortcutLess> outcomes_;
  std::vector<guint> subscriptions_;
};

SessionShortcutPlugin::SessionShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}
SessionShortcutPlugin::~SessionShortcutPlugin() = default;

void SessionShortcutPlugin::setup(fw::AppHandle& app) {
  if (wayland_session()) {
    auto bus = portal::session_bus();
    if (bus && portal::interface_version(bus->get(), kInterface)) {
      portal_ = std::make_shared<PortalShortcuts>(app, handler_, std::move(bus.value()));
      app.manage<GlobalShortcuts>(portal_);
      return;
    }
    log_err("the desktop offers no global-shortcut portal: the hotkeys work only while a Nimra window has the focus");
  }
  x11_ = std::make_unique<GlobalShortcutPlugin>(handler_);
  x11_->setup(app);
}

}  // namespace nimra::hotkeys
