/*
 * Turns a pictured hint into bytes and back, checks such pictures, and holds the latest one for
 * the next overlay. The holder reads its file on the first lookup, and bytes that fail a check
 * leave it empty. Keeping a new hint replaces the one in memory first and the file after it, so a
 * failed write costs only the next run its hint. Nothing here locks: one holder per app is shared
 * by its callers.
 */
#include "capture/overlay_hint.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "framework/private_dir.h"

namespace nimra::capture {

namespace {

// A pill is a line of text: anything larger is not one.
constexpr uint32_t kMostWidth = 4096;
constexpr uint32_t kMostHeight = 512;
constexpr size_t kMostKey = 4096;

}  // namespace

// The first newline ends the head: JSON escapes a newline inside the key, so only the one added
// here can come before the pixels.
std::string write_kept_hint(const KeptHint& hint) {
  nlohmann::json head = {{"key", hint.key},
                         {"box", {hint.box_width, hint.box_height}},
                         {"scale", hint.scale},
                         {"x", hint.patch.x},
                         {"y", hint.patch.y},
                         {"width", hint.patch.width},
                         {"height", hint.patch.height}};
  std::string out = head.dump();
  out += '\n';
  out.append(hint.patch.argb.begin(), hint.patch.argb.end());
  return out;
}

Result<KeptHint> read_kept_hint(std::string_view bytes) {
  const auto end = bytes.find('\n');
  if (end == std::string_view::npos || end > kMostKey + 256) return error("the kept hint has no head");
  // Parsing without exceptions gives a discarded value for bad text, which is no object and is
  // refused below; a missing or mistyped field throws later and is caught there.
  nlohmann::json head = nlohmann::json::parse(bytes.substr(0, end), nullptr, false);
  if (!head.is_object()) return error("the kept hint's head is not readable");
  KeptHint hint;
  try {
    hint.key = head.at("key").get<std::string>();
    const auto& box = head.at("box");
    if (!box.is_array() || box.size() != 2) return error("the kept hint has no overlay size");
    hint.box_width = box[0].get<uint32_t>();
    hint.box_height = box[1].get<uint32_t>();
    hint.scale = head.at("scale").get<int>();
    hint.patch.x = head.at("x").get<int32_t>();
    hint.patch.y = head.at("y").get<int32_t>();
    hint.patch.width = head.at("width").get<uint32_t>();
    hint.patch.height = head.at("height").get<uint32_t>();
  } catch (const nlohmann::json::exception&) {
    return error("the kept hint's head is not readable");
  }
  const fw::BackdropPatch& p = hint.patch;
  if (hint.key.empty() || hint.key.size() > kMostKey) return error("the kept hint has no key");
  if (hint.scale < 1 || hint.scale > 16) return error("the kept hint has no scale");
  // Checked before the pixels are counted: within these bounds the count is at most 4096 * 512 * 4
  // = 8388608 bytes, so the product cannot overflow.
  if (p.width == 0 || p.height == 0 || p.width > kMostWidth || p.height > kMostHeight) {
    return error("the kept hint has no size");
  }
  if (!lies_inside(p, hint.box_width, hint.box_height)) return error("the kept hint lies outside its overlay");
  const auto pixels = bytes.substr(end + 1);
  // The length must match exactly, so extra bytes are refused as well as missing ones: a 300 by 40
  // patch needs 48000.
  if (pixels.size() != static_cast<size_t>(p.width) * p.height * 4) return error("the kept hint is cut short");
  hint.patch.argb.assign(pixels.begin(), pixels.end());
  return hint;
}

bool lies_inside(const fw::BackdropPatch& patch, uint32_t box_width, uint32_t box_height) {
  // Summed in 64 bits, since a 32-bit sum could wrap and pass. Touching the edge is allowed: x
  // 3800 with width 200 fits a box 4000 wide, x 3801 does not.
  return patch.x >= 0 && patch.y >= 0 && int64_t{patch.x} + patch.width <= box_width &&
         int64_t{patch.y} + patch.height <= box_height;
}

bool is_lone_pill(const fw::BackdropPatch& patch) {
  // Two pixels each way keep the four corners distinct, and the exact size keeps every index below
  // in range.
  if (patch.width < 2 || patch.height < 2 || patch.argb.size() != size_t{patch.width} * patch.height * 4) {
    return false;
  }
  const auto clear = [&](uint32_t x, uint32_t y) {
    const size_t at = (size_t{y} * patch.width + x) * 4;
    return patch.argb[at] == 0 && patch.argb[at + 1] == 0 && patch.argb[at + 2] == 0 && patch.argb[at + 3] == 0;
  };
  bool drawn = false;  // and something is there
  for (size_t i = 3; i < patch.argb.size() && !drawn; i += 4) drawn = patch.argb[i] != 0;
  const uint32_t r = patch.width - 1, b = patch.height - 1;
  return drawn && clear(0, 0) && clear(r, 0) && clear(0, b) && clear(r, b);
}

void OverlayHints::load() {
  if (loaded_) return;
  // Set before the read, so a missing or refused file is not tried again at each lookup.
  loaded_ = true;
  if (file_.empty()) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // none kept yet
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = read_kept_hint(bytes);
  if (!read) return log_err("the overlay's kept hint is not used: " + read.error());
  kept_ = std::move(*read);
}

const KeptHint* OverlayHints::for_box(uint32_t width, uint32_t height, int scale) {
  load();
  if (!kept_ || kept_->box_width != width || kept_->box_height != height || kept_->scale != scale) return nullptr;
  // Points into the held hint: a later keep changes what it points to.
  return &*kept_;
}

std::optional<std::string> OverlayHints::key() {
  load();
  if (!kept_) return std::nullopt;
  return kept_->key;
}

void OverlayHints::keep(KeptHint hint) {
  // Without this, a first lookup after a keep would read the file over the newer hint.
  loaded_ = true;
  kept_ = std::move(hint);
  if (file_.empty()) return;
  // Written beside and moved in place: a run that reads it never sees half a file.
  std::filesystem::path part = file_;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    const std::string bytes = write_kept_hint(*kept_);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened fails here too, and the earlier kept file stays as it was.
    // The block closes the stream before the rename.
    if (!out.flush()) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      return log_err("the overlay's hint could not be kept for the next start: " + part.string());
    }
  }
  std::error_code failed;
  std::filesystem::rename(part, file_, failed);
  if (failed) log_err("the overlay's hint could not be kept for the next start: " + failed.message());
}

OverlayHints& overlay_hints(fw::AppHandle& app) {
  if (auto held = app.state<OverlayHints>()) return *held;
  // The application made this folder, private to the user, as it started.
  auto dir = fw::user_cache_dir();
  // With no cache folder the path is empty, which means memory only.
  auto held = std::make_shared<OverlayHints>(dir.empty() ? std::filesystem::path()
                                                         : dir / app.identifier() / "overlay-hint");
  app.manage(held);
  return *held;
}

}  // namespace nimra::capture
