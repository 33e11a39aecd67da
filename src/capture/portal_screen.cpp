#include "capture/portal_screen.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/portal/portal_request.h"

namespace nimra::capture {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Screenshot";

// No window can be read in front: every capture of the active window is the screen's.
class NoWindows : public WindowSource {
 public:
  Result<std::vector<std::shared_ptr<DesktopWindow>>> windows() override {
    return std::vector<std::shared_ptr<DesktopWindow>>{};
  }
  Result<uint64_t> foreground_window() override { return uint64_t{0}; }
};

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

// Where the answer of a Screenshot request says the picture is, or why there is none. A
// request that got no answer in time is the caller's to explain (no_answer_text).
Result<std::string> picture_path_from_answer(const Result<portal::Response>& answer) {
  if (!answer) return error("the desktop's screenshot portal: " + answer.error());
  if (answer->code != 0) return error("the desktop's screenshot portal: " + portal::describe_refusal(answer->code));
  const gchar* uri = nullptr;
  if (!g_variant_lookup(answer->results.get(), "uri", "&s", &uri) || !uri || !*uri) {
    return error("the desktop's screenshot portal gave no picture");
  }
  std::unique_ptr<gchar, GFree> path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return error(fmt::format("the desktop's screenshot portal: the picture is not a file ({})", uri));
  return std::string(path.get());
}

Result<RgbaImage> read_answered_picture(const std::string& path) {
  auto picture = read_portal_picture(path);
  if (!picture) return error("the desktop's screenshot portal: " + picture.error());
  return picture;
}

// The request's parameters: no dialog, not modal, under a fresh token.
GVariant* screenshot_parameters(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  return g_variant_new("(sa{sv})", "", &options);
}

struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

// Far more than any screen's PNG; a file that size is not a picture the portal wrote.
constexpr off_t kMaxPictureBytes = off_t{512} << 20;

class PortalAsyncPicture : public AsyncPicture {
 public:
  void take(const DesktopBox& box, PictureDone done) override {
    request_portal_screenshot([box, done = std::move(done)](Result<RgbaImage> picture) {
      if (!picture) return done(error(picture.error()));
      // Most often the picture is the box itself: handed on as it is, without a copy on the
      // main thread while the overlay waits for it.
      if (picture->width == box.width && picture->height == box.height) return done(std::move(*picture));
      done(crop_picture(*picture, box.x, box.y, box.x, box.y, box.width, box.height));
    });
  }
};

}  // namespace

PortalScreenSource::PortalScreenSource(ReadMonitors monitors, TakePicture picture)
    : monitors_(std::move(monitors)), picture_(std::move(picture)) {}

Result<std::vector<Monitor>> PortalScreenSource::monitors() {
  auto list = monitors_();
  if (!list) return error(list.error());
  return std::move(list.value());
}

RgbaImage crop_picture(const RgbaImage& picture, int64_t origin_x, int64_t origin_y, int64_t x, int64_t y,
                       uint32_t width, uint32_t height) {
  RgbaImage out{width, height, {}};
  out.pixels.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = 0;
    out.pixels[i + 3] = 255;
  }
  // The rectangle in the picture's own pixels, clipped to it.
  const int64_t left = x - origin_x, top = y - origin_y;
  const int64_t from_x = std::max<int64_t>(left, 0), to_x = std::min<int64_t>(left + width, picture.width);
  const int64_t from_y = std::max<int64_t>(top, 0), to_y = std::min<int64_t>(top + height, picture.height);
  if (from_x >= to_x || from_y >= to_y) return out;
  for (int64_t row = from_y; row < to_y; ++row) {
    const uint8_t* src = picture.pixels.data() + (size_t(row) * picture.width + size_t(from_x)) * 4;
    uint8_t* dst = out.pixels.data() + (size_t(row - top) * width + size_t(from_x - left)) * 4;
    std::memcpy(dst, src, size_t(to_x - from_x) * 4);
  }
  return out;
}

Result<RgbaImage> PortalScreenSource::copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  // The picture starts at the desktop box's corner; the monitors are read before it is taken.
  auto list = monitors();
  if (!list) return error(list.error());
  int64_t origin_x = 0, origin_y = 0;
  if (!list->empty()) {
    origin_x = std::min_element(list->begin(), list->end(), [](auto& a, auto& b) { return a.x < b.x; })->x;
    origin_y = std::min_element(list->begin(), list->end(), [](auto& a, auto& b) { return a.y < b.y; })->y;
  }
  auto picture = picture_();
  if (!picture) return error(picture.error());
  return crop_picture(*picture, origin_x, origin_y, x, y, width, height);
}

namespace {

Result<RgbaImage> finish_png_read(png_image& image) {
  image.format = PNG_FORMAT_RGBA;
  if (image.width == 0 || image.height == 0) {
    png_image_free(&image);
    return error("the picture is empty");
  }
  RgbaImage out{image.width, image.height, {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return error(why);
  }
  return out;
}

}  // namespace

Result<RgbaImage> read_png_file(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::string why = image.message;
    png_image_free(&image);
    return error(why);
  }
  return finish_png_read(image);
}

Result<RgbaImage> decode_png(const std::vector<uint8_t>& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string why = image.message;
    png_image_free(&image);
    return error(why);
  }
  return finish_png_read(image);
}

Result<RgbaImage> read_portal_picture(const std::string& path) {
  // Not blocking: a pipe planted there would hold the open until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int why = errno;
    if (why == ELOOP) return error(fmt::format("the picture {} is a symbolic link", path));
    return error(fmt::format("could not open the picture {}: {}", path, std::strerror(why)));
  }
  FdClose closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    return error(fmt::format("could not read the picture {}: {}", path, std::strerror(errno)));
  }
  if (!S_ISREG(opened.st_mode)) return error(fmt::format("the picture {} is not a regular file", path));
  if (opened.st_uid != ::geteuid()) return error(fmt::format("the picture {} belongs to another user", path));
  if (opened.st_size > kMaxPictureBytes) return error(fmt::format("the picture {} is too large", path));

  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(opened.st_size));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return error(fmt::format("could not read the picture {}: {}", path, std::strerror(errno)));
    if (got == 0) break;
    if (bytes.size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxPictureBytes)) {
      return error(fmt::format("the picture {} is too large", path));
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // Ours to remove, but only while the path still names the file that was read.
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    (void)::unlink(path.c_str());
  }
  auto picture = decode_png(bytes);
  if (!picture) return error(fmt::format("could not read the picture {}: {}", path, picture.error()));
  return picture;
}

bool screenshot_portal_available() {
  auto bus = portal::session_bus();
  return bus && portal::interface_version(bus->get(), kInterface).ok();
}

StoredPermission read_stored_permission(GVariant* permissions) {
  if (!permissions || !g_variant_is_of_type(permissions, G_VARIANT_TYPE("a{sas}"))) return StoredPermission::Unknown;
  // The frontend keeps the choice for an application outside a sandbox under the empty id.
  GVariant* choice = g_variant_lookup_value(permissions, "", G_VARIANT_TYPE("as"));
  if (!choice) return StoredPermission::NotAsked;
  StoredPermission stored = StoredPermission::NotAsked;
  gsize count = 0;
  const gchar** values = g_variant_get_strv(choice, &count);
  if (count > 0 && g_strcmp0(values[0], "yes") == 0) stored = StoredPermission::Granted;
  if (count > 0 && g_strcmp0(values[0], "no") == 0) stored = StoredPermission::Refused;
  g_free(values);
  g_variant_unref(choice);
  return stored;
}

std::string no_answer_text(StoredPermission stored) {
  if (stored == StoredPermission::NotAsked) {
    // The frontend asks the user the first time an application wants a picture; unanswered,
    // its dialog outlives the request.
    return "the desktop's screenshot portal: the desktop asked for permission to take screenshots and got no "
           "answer in time; allowing it there lets Nimra take pictures";
  }
  // Allowed already (or unknown): no dialog was shown, and the desktop just did not answer.
  return std::string("the desktop's screenshot portal: ") + portal::kNoAnswerInTime;
}

namespace {

constexpr const char* kPermissionStore = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kPermissionStorePath = "/org/freedesktop/impl/portal/PermissionStore";

// Asks the permission store, which the portal's frontend consults before it shows its dialog,
// whether it had the user's permission for pictures. `done` runs on the main thread.
void look_up_stored_permission(GDBusConnection* bus, std::function<void(StoredPermission)> done) {
  auto* held = new std::function<void(StoredPermission)>(std::move(done));
  g_dbus_connection_call(
      bus, kPermissionStore, kPermissionStorePath, kPermissionStore, "Lookup",
      g_variant_new("(ss)", "screenshot", "screenshot"), G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      2000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(StoredPermission)>> done(
            static_cast<std::function<void(StoredPermission)>*>(data));
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        StoredPermission stored = StoredPermission::Unknown;
        if (reply) {
          GVariant* permissions = g_variant_get_child_value(reply, 0);
          stored = read_stored_permission(permissions);
          g_variant_unref(permissions);
          g_variant_unref(reply);
        } else {
          gchar* remote = raw ? g_dbus_error_get_remote_error(raw) : nullptr;
          // No entry: nobody has been asked yet, so the frontend asked now.
          if (g_strcmp0(remote, "org.freedesktop.portal.Error.NotFound") == 0) stored = StoredPermission::NotAsked;
          g_free(remote);
          if (raw) g_error_free(raw);
        }
        try {
          (*done)(stored);
        } catch (...) {
          // Runs inside the main loop's dispatch; nothing may unwind through it.
        }
      },
      held);
}

// The pictures of the desktop's screenshot portal, one request at a time. Desktops take one
// picture per caller at a time (GNOME answers only one of two requests made together, and the
// other waits until it is given up), so a picture asked for while one is on its way joins it:
// every picture is of the whole layout, which each caller crops. Main thread only.
class PortalPictures {
 public:
  void take(PictureDone done, std::chrono::milliseconds wait) {
    waiting_.push_back(std::move(done));
    if (in_flight_) return;
    in_flight_ = true;
    auto bus = portal::session_bus();
    if (!bus) return deliver(error("the desktop's screenshot portal: " + bus.error()));
    const std::string token = portal::new_token();
    std::shared_ptr<GDBusConnection> connection(G_DBUS_CONNECTION(g_object_ref(bus->get())), g_object_unref);
    portal::call_request_async(bus->get(), kInterface, "Screenshot", screenshot_parameters(token), token, wait,
                               [this, connection](Result<portal::Response> answer) { answered(connection, answer); });
  }

 private:
  void answered(const std::shared_ptr<GDBusConnection>& bus, const Result<portal::Response>& answer) {
    if (!answer && answer.error() == portal::kNoAnswerInTime) {
      return look_up_stored_permission(bus.get(),
                                       [this](StoredPermission stored) { deliver(error(no_answer_text(stored))); });
    }
    auto path = picture_path_from_answer(answer);
    if (!path) return deliver(error(path.error()));
    // Reading and decoding a screen's PNG takes tens of milliseconds: not on the main thread,
    // where the overlay is waiting to be made and shown.
    try {
      std::thread([this, path = *path] {
        auto* picture = new Result<RgbaImage>(read_answered_picture(path));
        g_main_context_invoke_full(
            g_main_context_default(), G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              std::unique_ptr<Result<RgbaImage>> arrived(static_cast<Result<RgbaImage>*>(data));
              pictures().deliver(std::move(*arrived));
              return G_SOURCE_REMOVE;
            },
            picture, nullptr);
      }).detach();
    } catch (const std::system_error&) {
      deliver(read_answered_picture(*path));
    }
  }

  void deliver(Result<RgbaImage> picture) {
    in_flight_ = false;
    // Callers answered here may ask again; they start a request of their own.
    std::vector<PictureDone> waiting;
    waiting.swap(waiting_);
    for (size_t i = 0; i < waiting.size(); ++i) {
      try {
        if (i + 1 == waiting.size()) {
          waiting[i](std::move(picture));
        } else {
          waiting[i](picture);
        }
      } catch (...) {
        // Runs inside the main loop's dispatch; one caller's fault is not the others'.
      }
    }
  }

 public:
  static PortalPictures& pictures() {
    static PortalPictures shared;
    return shared;
  }

 private:
  bool in_flight_ = false;
  std::vector<PictureDone> waiting_;
};

}  // namespace

Result<RgbaImage> take_portal_screenshot() {
  // The main thread never waits here: it answers the request this thread waits for.
  if (g_main_context_is_owner(g_main_context_default())) {
    return error("the desktop's screenshot portal: the main thread does not wait for it");
  }
  struct Slot {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Result<RgbaImage>> picture;
  };
  auto slot = std::make_shared<Slot>();
  auto* ask = new std::function<void()>([slot] {
    request_portal_screenshot([slot](Result<RgbaImage> picture) {
      std::lock_guard lock(slot->mutex);
      slot->picture = std::move(picture);
      slot->arrived.notify_all();
    });
  });
  // Asked on the main thread, where every request of the shell's goes one after another.
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      ask, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  std::unique_lock lock(slot->mutex);
  // The request's own time-out answers first; this only ends a wait for a main loop that stopped.
  if (!slot->arrived.wait_for(lock, kScreenshotWait + std::chrono::seconds(10),
                              [&] { return slot->picture.has_value(); })) {
    return error(std::string("the desktop's screenshot portal: ") + portal::kNoAnswerInTime);
  }
  return std::move(*slot->picture);
}

void request_portal_screenshot(PictureDone done, std::chrono::milliseconds wait) {
  PortalPictures::pictures().take(std::move(done), wait);
}

void request_portal_screenshot(PictureDone done) {
  request_portal_screenshot(std::move(done), kScreenshotWait);
}

std::shared_ptr<AsyncPicture> make_portal_async_picture() {
  return std::make_shared<PortalAsyncPicture>();
}

CaptureSources make_portal_capture_sources(ReadMonitors monitors) {
  return {std::make_shared<PortalScreenSource>(std::move(monitors), [] { return take_portal_screenshot(); }),
          std::make_shared<NoWindows>()};
}

}  // namespace nimra::capture
