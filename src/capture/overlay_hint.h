#pragma once

// The selection overlay's idle hint as its page draws it, kept from one overlay to the next so
// that the next one shows it from its first frame: laid over the window's backdrop on the
// display server before the window maps, long before its page has loaded. The page itself
// pictures its pill (with the fonts, colours and scale it has) and hands it over; nothing here
// draws text. Kept in memory and in the user's cache folder, so the first overlay after a
// start has it too. A kept hint is for one overlay size and scale: the page centres its pill on the
// whole overlay, and its picture is exact only at the same place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/app.h"

namespace nimra::capture {

struct KeptHint {
  // What the page drew it with (its text, font, colours, place and scale, as the page words
  // it): a page that finds another key pictures its pill again.
  std::string key;
  uint32_t box_width = 0;  // the overlay it was pictured in, physical pixels
  uint32_t box_height = 0;
  int scale = 1;            // and that overlay's scale factor
  fw::BackdropPatch patch;  // at its place in that overlay
};

// The cache file's form: one line of JSON (key, box, place and size) and then the pixels.
std::string write_kept_hint(const KeptHint& hint);
// Refuses a file that is cut short, too long, or whose pill would not lie inside its overlay.
Result<KeptHint> read_kept_hint(std::string_view bytes);

// Whether `patch` lies wholly inside an overlay of that size (physical pixels).
bool lies_inside(const fw::BackdropPatch& patch, uint32_t box_width, uint32_t box_height);

// A picture of the page's pill is one only when the page drew nothing else there: its corners,
// outside the rounded pill, are clear. (A drag's shade or the page's still picture would be in
// it otherwise.)
bool is_lone_pill(const fw::BackdropPatch& patch);

class OverlayHints {
 public:
  // `file`: where it is kept between runs; empty for memory only.
  explicit OverlayHints(std::filesystem::path file) : file_(std::move(file)) {}

  // The kept hint for an overlay of this size and scale, if any (read from the file the
  // first time).
  const KeptHint* for_box(uint32_t width, uint32_t height, int scale);
  // The key of the kept hint, whatever its size; nullopt when none is kept.
  std::optional<std::string> key();
  // Keeps `hint` in place of the one before, in memory and in the file (a failure to write
  // it is logged: the next run pictures the page again).
  void keep(KeptHint hint);

 private:
  void load();
  std::filesystem::path file_;
  bool loaded_ = false;
  std::optional<KeptHint> kept_;
};

// The app's kept hints, in the user's cache folder. Main thread.
OverlayHints& overlay_hints(fw::AppHandle& app);

}  // namespace nimra::capture
