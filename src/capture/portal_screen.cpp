#include "capture/portal_screen.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "framework/portal/portal_request.h"

namespace nimra::capture {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Screenshot";
// The portal may ask the user the first time; the capture waits that long for the answer.
constexpr auto kAnswerWait = std::chrono::seconds(60);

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

// A private folder to move the portal's file into before it is read: some portals write every
// picture to one fixed path, where the next capture (or anyone else) would find it.
Result<std::string> private_folder() {
  static std::mutex mutex;
  static std::string folder;
  std::lock_guard lock(mutex);
  if (!folder.empty() && std::filesystem::is_directory(folder)) return folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime ? runtime : g_get_tmp_dir();
  std::string pattern = base + "/nimra-capture-XXXXXX";
  if (!::mkdtemp(pattern.data())) return error(fmt::format("no folder for the picture: {}", std::strerror(errno)));
  folder = pattern;
  return folder;
}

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

Result<RgbaImage> read_png_file(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::string why = image.message;
    png_image_free(&image);
    return error(why);
  }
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

bool screenshot_portal_available() {
  auto bus = portal::session_bus();
  return bus && portal::interface_version(bus->get(), kInterface).ok();
}

Result<RgbaImage> take_portal_screenshot() {
  // One at a time: a portal that writes one fixed file would hand two captures the same one.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);

  auto bus = portal::session_bus();
  if (!bus) return error(bus.error());
  const std::string token = portal::new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  auto answer = portal::call_request(bus->get(), kInterface, "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                     token, kAnswerWait);
  if (!answer) return error("the desktop's screenshot portal failed: " + answer.error());
  if (answer->code != 0) return error("the desktop's screenshot portal: " + portal::describe_refusal(answer->code));

  const gchar* uri = nullptr;
  if (!g_variant_lookup(answer->results.get(), "uri", "&s", &uri) || !uri || !*uri) {
    return error("the desktop's screenshot portal gave no picture");
  }
  std::unique_ptr<gchar, GFree> path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return error(fmt::format("the desktop's screenshot portal gave a picture that is not a file ({})", uri));

  std::string source = path.get();
  auto folder = private_folder();
  std::string taken = source;
  if (folder) {
    std::string moved = *folder + "/" + token + ".png";
    if (std::rename(source.c_str(), moved.c_str()) == 0) taken = moved;
  }
  auto picture = read_png_file(taken);
  (void)std::remove(taken.c_str());
  if (!picture) return error("could not read the desktop's picture: " + picture.error());
  return picture;
}

CaptureSources make_portal_capture_sources(ReadMonitors monitors) {
  return {std::make_shared<PortalScreenSource>(std::move(monitors), [] { return take_portal_screenshot(); }),
          std::make_shared<NoWindows>()};
}

}  // namespace nimra::capture
