#pragma once

// Screen pictures in a Wayland session. An X read of XWayland's root shows native Wayland
// windows as black; the desktop's Screenshot portal pictures the whole output layout as the
// user sees it. Monitors come from the toolkit, which knows the outputs as the windows do.
// There is no foreground window to be read there: the window source lists none, so the
// active-window capture takes its screen fallback.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_sources.h"
#include "capture/screen_source.h"
#include "capture/still_request.h"
#include "common/result.h"

typedef struct _GVariant GVariant;

namespace nimra::capture {

// One picture of the whole layout; its top-left pixel is the desktop box's top-left corner.
using TakePicture = std::function<Result<RgbaImage>()>;
using ReadMonitors = std::function<Result<std::vector<Monitor>>()>;

class PortalScreenSource : public ScreenSource {
 public:
  PortalScreenSource(ReadMonitors monitors, TakePicture picture);

  Result<std::vector<Monitor>> monitors() override;
  // Parts of the rectangle outside the picture come out opaque black, as on X11.
  Result<RgbaImage> copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) override;

 private:
  ReadMonitors monitors_;
  TakePicture picture_;
};

// The rectangle (x, y, width, height) of desktop coordinates cut out of a picture whose
// top-left pixel is the desktop point (origin_x, origin_y); black where the picture has none.
RgbaImage crop_picture(const RgbaImage& picture, int64_t origin_x, int64_t origin_y, int64_t x, int64_t y,
                       uint32_t width, uint32_t height);

// Asks org.freedesktop.portal.Screenshot for a picture without a dialog (the portal may
// still ask the user once), reads the PNG it names (read_portal_picture) and removes the
// file, which is ours: the picture was taken for the assistant, not to be kept. Refusals are
// errors with the portal's reason, never an empty picture. Errors read "the desktop's
// screenshot portal: {}". Waits for the answer: only off the main thread, which it refuses.
Result<RgbaImage> take_portal_screenshot();

// The same on the main thread without waiting: `done` runs there when the answer comes. The
// shell's requests go one at a time: one asked for while another is on its way is answered
// with that one's picture (desktops take one picture per caller at a time; all of them are of
// the whole layout). A worker's take_portal_screenshot goes through here as well.
void request_portal_screenshot(PictureDone done);
// The same, waiting `wait` instead of kScreenshotWait for the desktop's answer.
void request_portal_screenshot(PictureDone done, std::chrono::milliseconds wait);

// What the desktop's permission store holds for pictures taken by an application outside a
// sandbox: the portal's frontend shows its permission dialog only when that is not a yes.
enum class StoredPermission { Granted, Refused, NotAsked, Unknown };
// From the store's table of choices (a{sas}: application id -> choice).
StoredPermission read_stored_permission(GVariant* permissions);
// The failure of a request that got no answer in time: the permission dialog is named only
// when the desktop had to ask.
std::string no_answer_text(StoredPermission stored);

// How long a picture is waited for. The portal's frontend gives up on its desktop's answer
// (a permission dialog left open) after the bus's default 25 s, and an answer given after that
// is not kept; the shell gives up a little earlier, so that what the user reads is why.
inline constexpr std::chrono::seconds kScreenshotWait{24};

// Reads the picture file the portal named: opened without following a link, and only when
// it is a regular file of this user (another user could have planted it, or could swap it);
// read from that descriptor, and the path removed only while it still names that same file.
// Errors say why (the caller adds its prefix).
Result<RgbaImage> read_portal_picture(const std::string& path);

// The portal's pictures as an AsyncPicture of the desktop box, whose top-left pixel is the
// box's corner (parts the picture lacks are black).
std::shared_ptr<AsyncPicture> make_portal_async_picture();

// Whether the session bus has a desktop portal that offers Screenshot.
bool screenshot_portal_available();

// Decodes a PNG file into RGBA.
Result<RgbaImage> read_png_file(const std::string& path);
// Decodes PNG bytes into RGBA.
Result<RgbaImage> decode_png(const std::vector<uint8_t>& bytes);

// The sources of a Wayland session: this screen source over `monitors` and a window source
// without windows.
CaptureSources make_portal_capture_sources(ReadMonitors monitors);

}  // namespace nimra::capture
