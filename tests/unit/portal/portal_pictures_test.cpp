// The shell's requests to the desktop's screenshot portal, against a fake portal on a private
// session bus of the test's own (a real dbus-daemon): how many requests the desktop gets, who
// is answered with what, and what a request that got no answer says.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/png_encoder.h"
#include "capture/portal_screen.h"
#include "framework/portal/portal_request.h"

namespace nimra::capture {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The private bus, up before anything asks GIO for the session bus.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Starts the daemon and points the session bus address in the environment at it, which is why
    // this must precede the first session bus connection in the process.
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // Ends the daemon without waiting for GIO's shared session connection to be finalised, as
    // g_test_dbus_down() would.
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};
// GoogleTest takes ownership of the environment and runs its SetUp inside RUN_ALL_TESTS, before
// the first test.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// The order of the interfaces matters: the constructor registers interfaces[0] as the portal and
// interfaces[1] as the store. GDBus checks incoming arguments against these signatures before
// on_call runs, so on_call can unpack them without checking.
constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.impl.portal.PermissionStore">
    <method name="Lookup">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sas}" direction="out"/><arg type="v" direction="out"/>
    </method>
  </interface>
</node>)";

// Eight pixels of one colour, 4 by 2; the red value tells the tests which request a picture
// answers.
RgbaImage one_colour(uint8_t red) {
  RgbaImage image{4, 2, {}};
  for (int i = 0; i < 8; ++i) image.pixels.insert(image.pixels.end(), {red, 20, 30, 255});
  return image;
}

// The desktop's side: the frontend with its desktop behind it, and the permission store.
class FakePortal {
 public:
  struct Settings {
    // GNOME: a request made while another of the same caller is on its way is never answered.
    bool one_per_caller = true;
    // When false, a request still gets its handle and is counted, but no Response signal follows.
    bool answers = true;
    // The delay keeps a request open long enough for a second one to overlap with it.
    std::chrono::milliseconds answer_after = 150ms;
    // The permission store's entry for pictures: nullopt = no entry; the store is absent when
    // `store` is false.
    bool store = true;
    // With the store present, nullopt makes Lookup fail with NotFound, which differs from a store
    // that nobody provides.
    std::optional<std::string> stored_choice;
  };

  explicit FakePortal(Settings settings) : settings_(std::move(settings)) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_TRUE(address) << (error ? error->message : "");
    // A connection of the fake's own, not GIO's shared one: it has its own unique name, as a
    // separate process would, and closing it gives up the bus names it owns.
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    g_free(address);
    EXPECT_TRUE(connection_) << (error ? error->message : "");
    node_ = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    // Calls are dispatched in the main context of the registering thread, so the fake answers only
    // while the test iterates that context, as run_until does.
    portal_id_ = g_dbus_connection_register_object(connection_, portal::kObjectPath, node_->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
    // The name is requested after the object is registered, so a caller that sees the name also
    // finds the object.
    own(portal::kBusName);
    if (settings_.store) {
      store_id_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/impl/portal/PermissionStore",
                                                    node_->interfaces[1], &vtable, this, nullptr, nullptr);
      own("org.freedesktop.impl.portal.PermissionStore");
    }
    folder_ = std::filesystem::temp_directory_path() / ("nimra-fake-portal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  ~FakePortal() {
    // Stops answers that have not fired, since their timers would otherwise reach a destroyed
    // portal. Removing a source also runs its destroy function, which deletes the Answer.
    for (guint id : pending_) g_source_remove(id);
    g_dbus_connection_unregister_object(connection_, portal_id_);
    if (store_id_) g_dbus_connection_unregister_object(connection_, store_id_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
    std::filesystem::remove_all(folder_);
    // The bus must see the names go before the next test owns them again.
    const auto until = std::chrono::steady_clock::now() + 5s;
    // own() fails if the name is still taken, so this waits up to five seconds for the bus to drop
    // it.
    while (std::chrono::steady_clock::now() < until && name_has_owner(portal::kBusName)) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
  }

  int requests() const { return requests_; }
  int most_at_once() const { return most_at_once_; }

 private:
  static bool name_has_owner(const char* name) {
    // Asks over the shell's session connection because the destructor has already closed
    // connection_. A failed call counts as "no owner" and so ends the wait.
    auto bus = portal::session_bus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  void own(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    ASSERT_TRUE(reply);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // Reply 1 means this connection is now the primary owner. With the do-not-queue flag, a name
    // held by someone else gives a different reply instead of a place in the queue.
    ASSERT_EQ(result, 1u) << name;
  }

  // What a delayed answer needs once the D-Bus call is over. The timer's source owns it and
  // deletes it through its destroy function.
  struct Answer {
    FakePortal* portal;
    std::string sender, path;
    int number;
  };

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    // Both registered objects share this handler, so the method name decides which of them was
    // called.
    if (g_strcmp0(method, "Lookup") == 0) return self->lookup(invocation);
    GVariant* options = nullptr;
    // The first argument is skipped; options comes back as a new reference, released below.
    g_variant_get(parameters, "(&s@a{sv})", nullptr, &options);
    const gchar* token = "";
    // token points into options and keeps its empty default if the key is absent, so the path has
    // to be built before options is released.
    g_variant_lookup(options, "handle_token", "&s", &token);
    const std::string path = portal::request_path(sender, token);
    g_variant_unref(options);
    // The caller gets its request handle at once; the picture follows later as a signal on that
    // same path.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    const int number = ++self->requests_;
    ++self->outstanding_;
    self->most_at_once_ = std::max(self->most_at_once_, self->outstanding_);
    // outstanding_ falls only in respond(), so an unanswered request stays counted. With
    // one_per_caller, a second request during the first raises it to 2 and is dropped; once the
    // first is answered the count is 1, so a third request makes it 2 and is dropped as well.
    if (!self->settings_.answers || (self->settings_.one_per_caller && self->outstanding_ > 1)) return;
    auto* answer = new Answer{self, sender, path, number};
    self->pending_.push_back(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(self->settings_.answer_after.count()),
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          a->portal->respond(*a);
          auto& pending = a->portal->pending_;
          // The timer that is firing removes its own id, so the destructor calls g_source_remove
          // only on ids that still exist.
          pending.erase(std::remove(pending.begin(), pending.end(), g_source_get_id(g_main_current_source())),
                        pending.end());
          return G_SOURCE_REMOVE;
        },
        answer, [](gpointer data) { delete static_cast<Answer*>(data); }));
  }

  void respond(const Answer& answer) {
    // Lowered before the signal goes out, so a request made from inside the answer's callback does
    // not count as overlapping.
    --outstanding_;
    const auto file = folder_ / ("Screenshot-" + std::to_string(answer.number) + ".png");
    // Request 1 gives red 10, request 2 red 20, request 3 red 30, which are the values the tests
    // expect.
    auto png = encode_png(one_colour(static_cast<uint8_t>(answer.number * 10)));
    ASSERT_TRUE(png);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // signal names it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    const std::string uri = "file://" + file.string();
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri.c_str()));
    // Sent to the asking connection alone, on the path it was given. Response code 0 means
    // success, and g_variant_new consumes the builder.
    g_dbus_connection_emit_signal(connection_, answer.sender.c_str(), answer.path.c_str(),
                                  "org.freedesktop.portal.Request", "Response", g_variant_new("(ua{sv})", 0u, &results),
                                  nullptr);
  }

  void lookup(GDBusMethodInvocation* invocation) {
    if (!settings_.stored_choice) {
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                        "No entry for screenshot");
    }
    GVariantBuilder table;
    g_variant_builder_init(&table, G_VARIANT_TYPE("a{sas}"));
    // The "^as" format reads a null-terminated array, hence the closing nullptr.
    const gchar* choice[] = {settings_.stored_choice->c_str(), nullptr};
    g_variant_builder_add(&table, "{s^as}", "", choice);
    // The signature demands a variant beside the table; the byte only fills that place.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sas}v)", &table, g_variant_new_byte(0)));
  }

  Settings settings_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint portal_id_ = 0, store_id_ = 0;
  std::filesystem::path folder_;
  // Ids of the timers that have not fired yet.
  std::vector<guint> pending_;
  // Plain integers are enough, because on_call and respond both run on the thread that iterates
  // the main context.
  int requests_ = 0, outstanding_ = 0, most_at_once_ = 0;
};

// Runs the main loop (this thread owns it, as the shell's main thread does) until `done`.
bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 40s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // The iteration does not block: a condition set by another thread, such as `looked`, wakes no
    // GLib source, and a blocking call could also sleep past the limit.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

uint8_t red_of(const Result<RgbaImage>& picture) {
  // Errors and empty pictures give 0, which no answer in these tests uses, as their red values
  // start at 10.
  return picture && !picture->pixels.empty() ? picture->pixels[0] : 0;
}

// A look (a worker thread waiting for its picture) and a capture (the main thread's request)
// at once, against a desktop that answers one request per caller at a time: both get the one
// picture the desktop takes. A request made after that answer is a new one.
TEST(PortalPictures, ALookAndACaptureTogetherMakeOneRequestAndBothGetItsPicture) {
  FakePortal desktop({});
  std::optional<Result<RgbaImage>> capture, look;
  request_portal_screenshot([&](Result<RgbaImage> picture) { capture = std::move(picture); });
  std::atomic<bool> looked{false};
  std::thread worker([&] {
    look = take_portal_screenshot();
    // Set after `look` is written, so the main thread reads `look` only once it is complete.
    looked = true;
  });
  ASSERT_TRUE(run_until([&] { return capture.has_value() && looked.load(); }));
  // Joining comes after the loop has run: the worker waits for a picture that this thread's loop
  // delivers, so joining first would block both.
  worker.join();
  ASSERT_TRUE(*capture) << capture->error();
  ASSERT_TRUE(*look) << look->error();
  EXPECT_EQ(desktop.requests(), 1);
  EXPECT_EQ(desktop.most_at_once(), 1);
  // Red 10 in both results means that both callers received the answer to request 1.
  EXPECT_EQ(red_of(*capture), 10);
  EXPECT_EQ(red_of(*look), 10);
  EXPECT_EQ((**capture).pixels, (**look).pixels);

  // Asked again once answered (from the answer itself, as a caller may): a picture of its own.
  std::vector<uint8_t> reds;
  request_portal_screenshot([&](Result<RgbaImage> picture) {
    reds.push_back(red_of(picture));
    request_portal_screenshot([&](Result<RgbaImage> again) { reds.push_back(red_of(again)); });
  });
  ASSERT_TRUE(run_until([&] { return reds.size() == 2; }));
  // The second request is answered with 20, and the third, made inside that answer's callback,
  // with 30.
  EXPECT_EQ(reds, (std::vector<uint8_t>{20, 30}));
  EXPECT_EQ(desktop.requests(), 3);
  EXPECT_EQ(desktop.most_at_once(), 1);
}

// A request the desktop never answers names the permission dialog only when the permission
// store shows the desktop had to ask.
TEST(PortalPictures, ATimeOutNamesThePermissionDialogOnlyWhenTheDesktopHadToAsk) {
  struct Row {
    const char* what;
    bool store;
    std::optional<std::string> choice;
    bool names_dialog;
  };
  const std::vector<Row> rows = {
      {"never asked: the frontend shows its dialog", true, std::nullopt, true},
      {"allowed before: no dialog", true, "yes", false},
      {"no permission store: nothing is known", false, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row has its own fake, destroyed at the end of the pass so that the next one can own the
    // portal's name.
    FakePortal desktop({.answers = false, .store = row.store, .stored_choice = row.choice});
    std::optional<Result<RgbaImage>> picture;
    // The short limit of 300 ms is the one under test; the 20 s below only stops a hung test.
    request_portal_screenshot([&](Result<RgbaImage> p) { picture = std::move(p); }, 300ms);
    ASSERT_TRUE(run_until([&] { return picture.has_value(); }, 20s));
    ASSERT_FALSE(*picture);
    if (row.names_dialog) {
      EXPECT_EQ(picture->error(),
                "the desktop's screenshot portal: the desktop asked for permission to take screenshots and got no "
                "answer in time; allowing it there lets Nimra take pictures");
    } else {
      EXPECT_EQ(picture->error(), "the desktop's screenshot portal: the desktop did not answer in time");
    }
  }
}

TEST(StoredPermission, TheChoiceOfAnApplicationOutsideASandbox) {
  struct Row {
    const char* text;  // a{sas}
    StoredPermission stored;
  };
  // An entry for another application counts the same as no entry at all, and so does "ask".
  const std::vector<Row> rows = {
      {"{'': ['yes']}", StoredPermission::Granted},  {"{'': ['no']}", StoredPermission::Refused},
      {"{'': ['ask']}", StoredPermission::NotAsked}, {"{'org.example.Other': ['yes']}", StoredPermission::NotAsked},
      {"@a{sas} {}", StoredPermission::NotAsked},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // g_variant_parse returns a full reference, so one unref is enough. The string below starts
    // out floating and has to be sunk first.
    GVariant* table = g_variant_parse(G_VARIANT_TYPE("a{sas}"), row.text, nullptr, nullptr, nullptr);
    ASSERT_TRUE(table);
    EXPECT_EQ(read_stored_permission(table), row.stored);
    g_variant_unref(table);
  }
  GVariant* wrong = g_variant_new_string("yes");
  g_variant_ref_sink(wrong);
  // A value of another type gives Unknown and is not taken for a stored "yes".
  EXPECT_EQ(read_stored_permission(wrong), StoredPermission::Unknown);
  g_variant_unref(wrong);
}

}  // namespace
}  // namespace nimra::capture
