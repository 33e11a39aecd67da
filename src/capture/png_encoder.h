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

#include "capture/screen_source.h"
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

}  // namespace nimra::capture
