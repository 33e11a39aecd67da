#pragma once

// Our own PNG writer for captured screens: truecolour with alpha, 8 bits per channel, zlib at
// its fastest level, and a filter chosen per row (the one whose output has the smallest sum of
// absolute values, as the usual adaptive heuristic does). The rows are cut into strips that are
// filtered and deflated side by side; each strip ends on a byte boundary with an empty stored
// block (a sync flush), so the strips join into one zlib stream whose Adler-32 is combined
// from theirs. Each strip becomes one IDAT chunk.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <memory>

#include "capture/rgba_image.h"
#include "common/result.h"

namespace nimra {
class ThreadPool;
}

namespace nimra::capture {

struct PngOptions {
  ThreadPool* pool = nullptr;  // nullptr: ThreadPool::compute()
  size_t strips = 0;           // 0: chosen from the image size and the pool's size
};

// The PNG file in memory, or "could not encode PNG: {}".
Result<std::vector<uint8_t>> encode_png(const RgbaImage& image, const PngOptions& options = {});

// Where a streaming encoder finds its rows: row y as RGBA, either where it already is or written
// into `scratch` (width * 4 bytes). Called from several threads at once, only for ready rows.
class PngRows {
 public:
  virtual ~PngRows() = default;
  virtual const uint8_t* row(uint32_t y, uint8_t* scratch) const = 0;
};

// An encoder fed while its rows come in: a strip starts on the pool as soon as its rows and the
// row above it are ready, so that copying the rest of a screen and encoding the top of it
// overlap. The rows must stay readable until finish() or cancel() has returned.
class StreamingPngEncoder {
 public:
  StreamingPngEncoder(uint32_t width, uint32_t height, const PngRows& rows, const PngOptions& options = {});
  ~StreamingPngEncoder();  // cancels when neither finish() nor cancel() was called
  StreamingPngEncoder(const StreamingPngEncoder&) = delete;
  StreamingPngEncoder& operator=(const StreamingPngEncoder&) = delete;

  // Rows [0, count) can be read now and will not change.
  void rows_ready(uint32_t count);
  // Encodes what is left, the calling thread helping, and joins the strips. Every row must be
  // ready. The PNG file, or "could not encode PNG: {}".
  Result<std::vector<uint8_t>> finish();
  // Gives up: strips not yet begun are skipped; waits for the ones under way.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
  bool done_ = false;
};

}  // namespace nimra::capture
