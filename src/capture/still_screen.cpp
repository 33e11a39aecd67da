/*
 * Keeps one picture of the desktop and serves region copies, the page's PNG and the window's
 * backdrop from it. The PNG and the backdrop can be started early on the compute pool; each has a
 * shared block with a mutex, a condition variable and a begun flag, through which the task hands
 * its result to whoever waits. OverlayStill holds the current still or a read that will produce
 * it, and swaps between the two under its own mutex.
 */
#include "capture/still_screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "capture/base64.h"
#include "capture/pixel_layout.h"
#include "capture/png_encoder.h"
#include "capture/region_capture.h"
#include "common/thread_pool.h"

namespace nimra::capture {

StillScreen::StillScreen(std::vector<Monitor> monitors, DesktopBox box, RgbaImage picture)
    : monitors_(std::move(monitors)), box_(box), picture_(std::move(picture)) {}

Result<std::shared_ptr<StillScreen>> StillScreen::take(ScreenSource& live) {
  auto monitors = list_monitors_checked(live);
  if (!monitors) return error(monitors.error());
  auto box = desktop_bounds(*monitors);
  if (!box) return error(box.error());
  auto picture = live.copy_rect(box->x, box->y, box->width, box->height);
  if (!picture) return error("screen capture failed: " + picture.error());
  return of(std::move(*monitors), *box, std::move(*picture));
}

Result<std::shared_ptr<StillScreen>> StillScreen::of(std::vector<Monitor> monitors, DesktopBox box, RgbaImage picture) {
  // copy_rect does unchecked memcpy from this buffer, relying on exactly 4 bytes per pixel: a
  // 1920x1080 box needs 8294400 bytes.
  if (picture.width != box.width || picture.height != box.height ||
      picture.pixels.size() != size_t{box.width} * box.height * 4) {
    return error("screen capture failed: the picture does not match the desktop");
  }
  return std::shared_ptr<StillScreen>(new StillScreen(std::move(monitors), box, std::move(picture)));
}

Result<std::vector<Monitor>> StillScreen::monitors() {
  return monitors_;
}

Result<RgbaImage> StillScreen::copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return error(fmt::format("cannot copy an empty rectangle ({}x{})", width, height));
  // Desktop coordinates become offsets into the picture. The box may start below zero: with box_.x
  // at -1280, x 0 is column 1280. The 64-bit difference cannot wrap.
  const int64_t left = int64_t{x} - box_.x;
  const int64_t top = int64_t{y} - box_.y;
  if (left < 0 || top < 0 || left + width > box_.width || top + height > box_.height) {
    return error(fmt::format("{}x{} at {},{} lies outside the picture of the screen", width, height, x, y));
  }
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  const size_t stride = size_t{box_.width} * 4;
  const size_t row_bytes = size_t{width} * 4;
  for (uint32_t row = 0; row < height; ++row) {
    // In a picture 1920 wide the stride is 7680 bytes, so a copy from left 100, top 10 starts at
    // byte 10 * 7680 + 400 = 77200. The loop writes every row, which matters because resize left
    // the bytes undefined.
    std::memcpy(out.pixels.data() + row * row_bytes,
                picture_.pixels.data() + (static_cast<size_t>(top) + row) * stride + static_cast<size_t>(left) * 4,
                row_bytes);
  }
  return out;
}

Result<std::string> StillScreen::encode_for_page() const {
  auto png = encode_png(picture_, PngOptions{});
  if (!png) return error(png.error());
  return base64_encode(*png);
}

void StillScreen::encode_for_page_soon() {
  {
    std::lock_guard lock(page_->mutex);
    if (page_->begun) return;
    page_->begun = true;
  }
  // The picture is never changed once taken; the task holds it for as long as it runs.
  std::weak_ptr<const StillScreen> weak = weak_from_this();
  // The task owns a share of the page block, so it can store its result even if the StillScreen is
  // gone by then.
  const bool posted = ThreadPool::compute().post([weak, page = page_] {
    auto still = weak.lock();
    Result<std::string> encoded = still ? still->encode_for_page() : Result<std::string>(error("the picture is gone"));
    std::lock_guard lock(page->mutex);
    page->encoded = std::move(encoded);
    page->done.notify_all();
  });
  // With begun left true, later calls to page_picture would wait for a task that was never queued.
  if (!posted) {
    std::lock_guard lock(page_->mutex);
    page_->begun = false;
  }
}

Result<std::string> StillScreen::page_picture() {
  std::unique_lock lock(page_->mutex);
  if (!page_->begun) {
    // Encoding runs unlocked and its result is not stored, so each call that finds nothing begun
    // encodes anew.
    lock.unlock();
    return encode_for_page();
  }
  page_->done.wait(lock, [&] { return page_->encoded.has_value(); });
  // A copy is returned and the original stays, so later calls get the same text, or the same
  // error.
  return *page_->encoded;
}

std::shared_ptr<SharedPixels> StillScreen::convert_for_backdrop() const {
  // Where the X server can read them in place, they need no copy to it.
  auto words = SharedPixels::make(size_t{picture_.width} * picture_.height);
  if (!words) return nullptr;
  // In strips side by side: the overlay's window waits for the last of them.
  constexpr size_t kStrips = 8;
  // Rounded up so that 8 strips cover everything: 100 pixels give strips of 13, the last one
  // holding 9. With 3 pixels the strip is 1, and the clamping below leaves the last five strips
  // empty.
  const size_t count = words->size(), strip = (count + kStrips - 1) / kStrips;
  uint32_t* out = words->data();
  const uint8_t* in = picture_.pixels.data();
  ThreadPool::compute().parallel_for(kStrips, [&](size_t i) {
    const size_t from = std::min(count, i * strip), to = std::min(count, from + strip);
    // Offsets count pixels: four bytes each on the input side, one word on the output side. Strips
    // write separate ranges, so they need no lock.
    rgba_to_argb_words(in + from * 4, to - from, out + from);
  });
  return words;
}

void StillScreen::backdrop_soon() {
  {
    std::lock_guard lock(backdrop_->mutex);
    if (backdrop_->begun) return;
    backdrop_->begun = true;
  }
  std::weak_ptr<const StillScreen> weak = weak_from_this();
  const bool posted = ThreadPool::compute().post([weak, backdrop = backdrop_] {
    auto still = weak.lock();
    auto words = still ? still->convert_for_backdrop() : nullptr;
    std::lock_guard lock(backdrop->mutex);
    backdrop->words = std::move(words);
    // A separate flag, because null words are a valid outcome and cannot mean that the work is
    // unfinished.
    backdrop->converted = true;
    backdrop->done.notify_all();
  });
  if (!posted) {
    std::lock_guard lock(backdrop_->mutex);
    backdrop_->begun = false;
  }
}

std::shared_ptr<SharedPixels> StillScreen::backdrop_words() {
  std::unique_lock lock(backdrop_->mutex);
  if (!backdrop_->begun) {
    // The flags are set before the words exist, but the mutex is held throughout the conversion,
    // so no other thread sees that state. The result is kept for later calls.
    backdrop_->begun = backdrop_->converted = true;
    backdrop_->words = convert_for_backdrop();
  }
  backdrop_->done.wait(lock, [&] { return backdrop_->converted; });
  return backdrop_->words;
}

void StillScreen::drop_backdrop() {
  // Declared before the lock so that it is destroyed after the unlock; the pixels are freed
  // outside the mutex unless a caller still holds them.
  std::shared_ptr<SharedPixels> dropped;
  std::lock_guard lock(backdrop_->mutex);
  // One still under way is left to finish; a later ask converts again.
  if (!backdrop_->converted) return;
  dropped.swap(backdrop_->words);
  backdrop_->begun = backdrop_->converted = false;
}

bool StillScreen::backdrop_ready() const {
  std::lock_guard lock(backdrop_->mutex);
  return backdrop_->converted;
}

bool StillScreen::page_picture_ready() const {
  std::lock_guard lock(page_->mutex);
  // Also true when the encoding failed, and still false after page_picture encoded for itself.
  return page_->encoded.has_value();
}

void OverlayStill::set(std::shared_ptr<StillScreen> still) {
  Reader dropped;
  std::lock_guard lock(mutex_);
  still_ = std::move(still);
  dropped.swap(pending_);
  // A still set directly has no owner, so clear_of leaves it alone.
  owner_ = nullptr;
  failed_.reset();
}

void OverlayStill::set_pending(const void* owner, Reader read) {
  std::shared_ptr<StillScreen> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(still_);
  pending_ = std::move(read);
  owner_ = owner;
  failed_.reset();
}

void OverlayStill::clear() {
  std::shared_ptr<StillScreen> dropped;
  Reader dropped_read;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(still_);
    dropped_read.swap(pending_);
    owner_ = nullptr;
    failed_.reset();
  }
}

void OverlayStill::clear_of(const void* owner) {
  {
    std::lock_guard lock(mutex_);
    // The null test matters: owner_ is null after set, and a null argument would otherwise match
    // and clear that picture.
    if (!owner || owner_ != owner) return;
  }
  clear();  // main thread only sets and clears: nothing comes between
}

std::shared_ptr<StillScreen> OverlayStill::get() const {
  std::lock_guard lock(mutex_);
  return still_;
}

Result<std::shared_ptr<StillScreen>> OverlayStill::get_or_read() {
  Reader read;
  {
    std::lock_guard lock(mutex_);
    // The read was moved out of pending_ when it ran, so without the remembered text a second call
    // would answer nullptr as if nothing had been set.
    if (failed_) return error(*failed_);
    if (!pending_) return still_;
    read.swap(pending_);
  }
  // Outside the lock: the read may take a while, and other threads only ever ask get().
  auto still = read();
  std::lock_guard lock(mutex_);
  if (!still) {
    failed_ = still.error();
    return error(still.error());
  }
  // owner_ stays as set_pending left it, so clear_of can still drop the picture that was read.
  still_ = *still;
  return still;
}

}  // namespace nimra::capture
