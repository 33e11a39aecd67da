/*
 * Shows an icon with a menu in the desktop's panel by exporting two objects on the session bus,
 * the item and its menu, and announcing them to the StatusNotifierWatcher.
 * start_status_notifier_item builds the object and runs start(), which does its steps in a fixed
 * order and stops at the first failure. From then on incoming calls drive the code: GDBus passes
 * them to static handlers, which get the object back from the user-data pointer and answer from
 * config_. Clicks reach the callbacks in config_ only after the call has been answered. A separate
 * watch tells its owner when a watcher or a host turns up.
 */
#include "tray/status_notifier.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "tray/dbus_menu.h"
#include "tray/gvariant_ptr.h"

namespace nimra::tray {
namespace {

// The limit holds for each call, not for the whole start: start() makes up to four such calls in
// turn, so waiting on them can add up to 8000 ms.
constexpr int kCallTimeoutMs = 2000;  // a hung panel must not hold up start-up for long

// GDBus checks incoming calls against this description before it runs a handler, so the handlers
// can unpack their parameters with fixed format strings. A change to a signature here therefore
// needs the same change in the matching g_variant_get and in the type of the reply. Properties are
// all read-only, which is why no setter is registered.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Accepts a null error, so a failed call that left no GError still gives a readable message.
std::string error_text(const GError* err) {
  return err && err->message ? err->message : "unknown error";
}

// Collects the property names a host asks for. The "&s" format only borrows each string from the
// array, and the set keeps its own copy, so the result may outlive `strv`. An empty array gives an
// empty set, which the menu functions take as no filter at all.
std::set<std::string> string_set(GVariant* strv) {
  std::set<std::string> names;
  GVariantIter iter;
  const char* name;
  g_variant_iter_init(&iter, strv);
  while (g_variant_iter_next(&iter, "&s", &name)) names.insert(name);
  return names;
}

// Runs a callback from C without letting an exception through.
template <typename F>
void guarded(F&& f) {
  // The callers of these callbacks are C frames in GLib, which a C++ exception must not unwind
  // through. Whatever is thrown is dropped here, so a callback that wants its failure known has to
  // report it itself.
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

// One tray item on the bus. GDBus holds the plain `this` pointer for both objects and for the
// signal subscription, so the object has to stay at one address from start() until its destructor
// has removed them.
class StatusNotifierItem {
 public:
  explicit StatusNotifierItem(StatusNotifierConfig config) : config_(std::move(config)) {}
  ~StatusNotifierItem() {
    // Without a connection start() got nowhere, and there is nothing to undo. The checks below
    // cover a start that stopped halfway, since each id stays 0 until its own step succeeds.
    if (!connection_) return;
    // The session connection is shared within the process and can outlive this object, so dropping
    // our reference would not end the callbacks. They have to be removed one by one.
    if (watcher_subscription_) g_dbus_connection_signal_unsubscribe(connection_.get(), watcher_subscription_);
    if (item_registration_) g_dbus_connection_unregister_object(connection_.get(), item_registration_);
    if (menu_registration_) g_dbus_connection_unregister_object(connection_.get(), menu_registration_);
    if (node_) g_dbus_node_info_unref(node_);
    if (name_owned_) {
      // Sent without a callback, so the destructor does not wait for the bus to answer.
      g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
    }
  }

  // The order matters. The host check comes first so that nothing is exported on a desktop without
  // a tray, and both objects exist before the watcher hears of the item, because a host may query
  // them as soon as it does. After an error the object is only good for destruction, which takes
  // back the steps already done.
  Result<void> start() {
    // GLib writes to `raw` only on failure, and each failure returns at once, so the pointer is
    // still null whenever it is passed to the next call.
    GError* raw = nullptr;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr err(raw);
    if (!connection_) return error("no D-Bus session bus (" + error_text(err.get()) + ")");

    if (auto host = check_host(); !host) return host;

    // The interface descriptions looked up below belong to this node, so it is kept in node_ and
    // released by the destructor after both objects are unregistered.
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &raw);
    err.reset(raw);
    if (!node_) return error("could not describe the tray item: " + error_text(err.get()));

    // The slots are method call, property read and property write; the last stays null because no
    // property is writable.
    static const GDBusInterfaceVTable item_vtable = {
        &StatusNotifierItem::on_item_call, &StatusNotifierItem::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {
        &StatusNotifierItem::on_menu_call, &StatusNotifierItem::on_menu_property, nullptr, {}};
    item_registration_ = g_dbus_connection_register_object(
        connection_.get(), kItemPath.data(), g_dbus_node_info_lookup_interface(node_, "org.kde.StatusNotifierItem"),
        &item_vtable, this, nullptr, &raw);
    err.reset(raw);
    if (!item_registration_) return error("could not export the tray item: " + error_text(err.get()));
    // The menu is an object of its own at kMenuPath, the same path the item hands out in its Menu
    // property. If the two differed, hosts would look for the menu in the wrong place.
    menu_registration_ = g_dbus_connection_register_object(
        connection_.get(), kMenuPath.data(), g_dbus_node_info_lookup_interface(node_, "com.canonical.dbusmenu"),
        &menu_vtable, this, nullptr, &raw);
    err.reset(raw);
    if (!menu_registration_) return error("could not export the tray menu: " + error_text(err.get()));

    if (auto named = own_name(); !named) return named;
    if (auto registered = register_with_watcher(); !registered) return registered;

    // A panel that restarts brings a new watcher, which knows nothing of us: register again.
    watcher_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kWatcherName.data(), G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::on_name_owner_changed, this, nullptr);
    return {};
  }

 private:
  // Decides whether an icon would be seen at all. It takes two questions, because a watcher can be
  // running while no panel that draws icons has registered with it: first whether the watcher's
  // name has an owner, then whether the watcher knows a host.
  Result<void> check_host() {
    GError* raw = nullptr;
    VariantPtr owner(g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 g_variant_new("(s)", kWatcherName.data()), G_VARIANT_TYPE("(b)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    ErrorPtr err(raw);
    if (!owner) return error("could not ask the session bus for a StatusNotifierWatcher: " + error_text(err.get()));
    gboolean has_owner = FALSE;
    g_variant_get(owner.get(), "(b)", &has_owner);
    if (!has_owner) return error("no StatusNotifierWatcher on the session bus");

    // The watcher may leave the bus between the two questions. With auto-start off, this call then
    // fails instead of launching a new one.
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), kWatcherName.data(), kWatcherPath.data(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName.data(), "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &raw));
    err.reset(raw);
    if (!reply) return error("the StatusNotifierWatcher did not answer: " + error_text(err.get()));
    GVariant* boxed = nullptr;
    // Unpacking "v" gives a new reference to the inner value, hence the second owner below.
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr value(boxed);
    // The reply type only promises some variant, so the inner type is tested before it is read as
    // a boolean. Anything but a true boolean counts as no host.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(value.get())) {
      return error("no status notifier host is registered with the StatusNotifierWatcher");
    }
    return {};
  }

  // Takes a bus name of the item's own. The process id keeps processes apart and the counter keeps
  // items within one process apart: process 4242 asks for org.kde.StatusNotifierItem-4242-1 first
  // and then for the one ending in -2. The counter also moves on after a failed attempt, so a
  // number is not used twice.
  Result<void> own_name() {
    static std::atomic<int> counter{0};
    name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++counter);
    GError* raw = nullptr;
    // With DO_NOT_QUEUE the bus answers at once that a name is taken, rather than putting us in
    // line for it. Such a reply is a successful call, so the code in it has to be checked as well.
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &raw));
    ErrorPtr err(raw);
    if (!reply) return error("could not take the bus name " + name_ + ": " + error_text(err.get()));
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    if (code != 1 /* PRIMARY_OWNER */ && code != 4 /* ALREADY_OWNER */) {
      return error("the bus name " + name_ + " is taken");
    }
    // Set only after the bus has granted the name, so that the destructor does not release one we
    // never held.
    name_owned_ = true;
    return {};
  }

  // Used by start() and again whenever the watcher's name gets a new owner. It needs name_ to be
  // owned already, since that name is all the watcher is told about the item.
  Result<void> register_with_watcher() {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), kWatcherName.data(), kWatcherPath.data(), kWatcherName.data(), "RegisterStatusNotifierItem",
        g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &raw));
    ErrorPtr err(raw);
    if (!reply) return error("the StatusNotifierWatcher refused the tray item: " + error_text(err.get()));
    return {};
  }

  // The subscription filters on the watcher's name, so changes of other names do not arrive here.
  // An empty new owner means the watcher has left, and there is nobody to register with until the
  // next signal.
  static void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer self) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (new_owner && *new_owner) {
      // The result is dropped because there is no caller to give it to; after a failure the next
      // attempt comes with the next change of owner. The call is synchronous and can hold the
      // thread that delivers the signal for up to kCallTimeoutMs.
      guarded([&] { (void)static_cast<StatusNotifierItem*>(self)->register_with_watcher(); });
    }
  }

  // Offers every configured icon as (width, height, bytes), leaving the choice of size to the
  // host. No icons give an empty array, which is still a valid value of this type.
  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& icon : config_.icons) {
      // The pixel bytes are copied into the variant, and the "@ay" below takes over its floating
      // reference, so nothing has to be released here.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&builder);
  }

  // The element type is given explicitly because an array without children has nothing to infer it
  // from.
  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Returns a new floating value of the type declared in kIntrospection, or nullptr for an unknown
  // name, which on_item_property turns into a D-Bus error.
  GVariant* item_property(const char* name) const {
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(config_.id.c_str());
    if (p == "Title") return g_variant_new_string(config_.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (p == "IconPixmap") return pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    // The four fields are icon name, icon pixmaps, title and description. The configured text goes
    // into the title, and the description stays empty.
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), config_.tooltip.c_str(), "");
    // False tells the host that the item handles Activate itself, so a left click need not open
    // the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath.data());
    return nullptr;
  }

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** err, gpointer self) {
    GVariant* value = static_cast<StatusNotifierItem*>(self)->item_property(name);
    // GDBus expects an error to be set whenever the getter returns no value.
    if (!value) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string_view m(method);
    // The reply goes out before any callback runs, so the panel does not wait for what a click
    // sets off. It also means that a failing callback cannot be reported to the caller.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    guarded([&] {
      if (m == "Activate") {
        if (self->config_.on_icon) {
          // The protocol reports a finished activation, not presses and releases, so one call
          // becomes a single click event in the Up state.
          self->config_.on_icon(
              {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::ButtonState::Up});
        }
      } else if (m == "SecondaryActivate") {
        if (self->config_.on_icon) {
          self->config_.on_icon(
              {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, TrayIconEvent::ButtonState::Up});
        }
      } else if (m == "ContextMenu") {
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        if (self->config_.on_context_menu) self->config_.on_context_menu(x, y);
      }
      // Scroll: nothing to do.
    });
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** err, gpointer) {
    const std::string_view p(name);
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // "clicked" on a plain item chooses it; the other events (hovered, opened, closed) and
  // clicks on separators change nothing. False for an unknown id.
  bool menu_event(int32_t id, std::string_view event_id) {
    // Only an unknown id gives false. The root is a valid id without an entry, so a click on it is
    // accepted and has no effect.
    if (!is_menu_item(config_.menu, id)) return false;
    if (event_id == "clicked") {
      if (auto index = entry_index(config_.menu, id)) {
        const MenuEntry& entry = config_.menu[*index];
        // The choice is only queued, since the D-Bus call is still unanswered here. Whoever calls
        // this has to reply and then call run_pending_choices.
        if (!entry.separator) pending_choices_.push_back(entry.id);
      }
    }
    return true;
  }

  void run_pending_choices() {
    // The list is taken out before the first callback, so choices queued while the callbacks run
    // are not mixed into this round. Clearing afterwards gives the moved-from vector a definite
    // empty state.
    auto choices = std::move(pending_choices_);
    pending_choices_.clear();
    for (const auto& id : choices) {
      // Each choice is guarded separately, so one that throws does not keep the later ones from
      // running.
      guarded([&] {
        if (config_.on_menu) config_.on_menu(id);
      });
    }
  }

  // Serves the whole menu interface. Each branch answers the invocation exactly once, with a value
  // or an error; a branch that returned without doing so would leave the host waiting until its
  // call times out.
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const auto& menu = self->config_.menu;
    const std::string_view m(method);
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      VariantPtr owned(names);
      GVariant* layout = dbus_menu_layout(menu, parent, depth, string_set(names));
      if (!layout) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item with id %d", parent);
        return;
      }
      // The layout is still floating, and "@" hands it to the tuple, which the reply in turn takes
      // over.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, layout));
    } else if (m == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      VariantPtr owned_ids(ids), owned_names(names);
      const auto wanted = string_set(names);
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      // Passes on the id as asked, without checking it; the loops below only hand in ids that
      // exist.
      const auto add_item = [&](int32_t id) {
        g_variant_builder_add(&builder, "(i@a{sv})", id, dbus_menu_properties(menu, id, wanted));
      };
      // An empty id list asks for the whole menu. With three entries that is ids 0 to 3, the root
      // included, hence the `<=`.
      if (g_variant_n_children(ids) == 0) {
        for (int32_t id = 0; id <= static_cast<int32_t>(menu.size()); ++id) add_item(id);
      } else {
        GVariantIter iter;
        gint32 id;
        g_variant_iter_init(&iter, ids);
        while (g_variant_iter_next(&iter, "i", &id)) {
          // Unknown ids are left out without an error, so the answer can be shorter than the
          // request.
          if (is_menu_item(menu, id)) add_item(id);
        }
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &name);
      // Filtering by the one name builds at most one property. An unknown id gives an empty
      // dictionary here and is sorted out by the check on the next line.
      VariantPtr props(g_variant_ref_sink(dbus_menu_properties(menu, id, {name})));
      GVariant* value = is_menu_item(menu, id) ? g_variant_lookup_value(props.get(), name, nullptr) : nullptr;
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s on menu item %d", name, id);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      // The lookup returned a full reference, not a floating one, so the reply took its own and
      // ours has to be dropped.
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const char* event_id = nullptr;
      // The event's data and timestamp are not used, and the null pointers make g_variant_get skip
      // them.
      g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
      if (!self->menu_event(id, event_id)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item with id %d", id);
        return;
      }
      // Answer first: a choice may end the application.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->run_pending_choices();
    } else if (m == "EventGroup") {
      GVariantIter* iter = nullptr;
      g_variant_get(parameters, "(a(isvu))", &iter);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id;
      const char* event_id;
      GVariant* payload;
      guint32 timestamp;
      size_t unknown = 0, total = 0;
      while (g_variant_iter_next(iter, "(i&svu)", &id, &event_id, &payload, &timestamp)) {
        // Unlike the borrowed event name, the "v" payload comes with a reference of its own in
        // each round.
        g_variant_unref(payload);
        ++total;
        if (!self->menu_event(id, event_id)) {
          g_variant_builder_add(&errors, "i", id);
          ++unknown;
        }
      }
      g_variant_iter_free(iter);
      // The call fails only if it named events and not one id was known. In a menu of two entries,
      // ids 1 and 99 succeed with 99 listed as an error, while 98 and 99 fail as a whole. An empty
      // group succeeds with an empty list.
      if (total > 0 && unknown == total) {
        // This path never turns the builder into a value, so its contents have to be freed by
        // hand.
        g_variant_builder_clear(&errors);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item with these ids");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      // Runs the choices of the whole group, in the order the events came.
      self->run_pending_choices();
    } else if (m == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (!is_menu_item(menu, id)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item with id %d", id);
        return;
      }
      // The menu has a fixed revision, so the host never needs to fetch it again before showing
      // it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariantIter* iter = nullptr;
      g_variant_get(parameters, "(ai)", &iter);
      GVariantBuilder updates, errors;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id;
      while (g_variant_iter_next(iter, "i", &id)) {
        if (!is_menu_item(menu, id)) g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(iter);
      // The list of updates stays empty for the same reason as in AboutToShow, and only unknown
      // ids are reported.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
    }
  }

  // Holds the icons, texts, menu entries and callbacks that the handlers read on each call.
  StatusNotifierConfig config_;
  ObjectPtr<GDBusConnection> connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint watcher_subscription_ = 0;
  std::string name_;
  bool name_owned_ = false;
  // Ids of chosen entries, filled by menu_event and emptied by run_pending_choices once the reply
  // is out.
  std::vector<std::string> pending_choices_;
};

namespace {

// Calls `changed_` when the watcher's name appears and when a host registers with a running
// watcher, the two things StatusNotifierItem::check_host asks for. The callback carries no state
// and only means that another try may succeed. A watcher that goes away is not reported.
class BusHostWatch : public StatusNotifierHostWatch {
 public:
  // Takes over the caller's reference to the connection. GIO also reports a name that already has
  // an owner, so the callback can run once soon after construction without anything having
  // changed.
  BusHostWatch(GDBusConnection* connection, std::function<void()> changed)
      : connection_(connection), changed_(std::move(changed)) {
    // No auto-start: a watcher comes with a panel, never on our request.
    name_watch_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherName.data(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &BusHostWatch::on_appeared, nullptr, this, nullptr);
    host_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kWatcherName.data(), kWatcherName.data(), "StatusNotifierHostRegistered",
        kWatcherPath.data(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &BusHostWatch::on_host_registered, this, nullptr);
  }
  ~BusHostWatch() override {
    // Both registrations hold a plain `this`, so they have to end before the members they use are
    // destroyed.
    g_bus_unwatch_name(name_watch_);
    g_dbus_connection_signal_unsubscribe(connection_.get(), host_subscription_);
  }

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    guarded([&] { static_cast<BusHostWatch*>(self)->changed_(); });
  }
  static void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                 gpointer self) {
    guarded([&] { static_cast<BusHostWatch*>(self)->changed_(); });
  }

  ObjectPtr<GDBusConnection> connection_;
  std::function<void()> changed_;
  guint name_watch_ = 0;
  guint host_subscription_ = 0;
};

// Stands in when there is no session bus, so the caller still gets an object to hold, though its
// callback never runs.
class NoHostWatch : public StatusNotifierHostWatch {};

}  // namespace

std::unique_ptr<StatusNotifierHostWatch> watch_status_notifier_host(std::function<void()> changed) {
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!connection) return std::make_unique<NoHostWatch>();
  return std::make_unique<BusHostWatch>(connection, std::move(changed));
}

Result<std::shared_ptr<StatusNotifierItem>> start_status_notifier_item(StatusNotifierConfig config) {
  auto item = std::make_shared<StatusNotifierItem>(std::move(config));
  // On failure the only reference is dropped on return, and the destructor takes back whatever
  // start() had already registered.
  if (auto started = item->start(); !started) return error(started.error());
  return item;
}

}  // namespace nimra::tray
