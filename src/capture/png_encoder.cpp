#include "capture/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <fmt/format.h>

#include "capture/adler32.h"
#include "common/thread_pool.h"

namespace nimra::capture {
namespace {

constexpr size_t kChannels = 4;
constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// About this much raw data per strip: enough to be worth a task, and small enough that a busy
// machine's idle moments are used (a 4K screen becomes some sixty strips).
constexpr size_t kStripBytes = 512 * 1024;
constexpr size_t kMaxStrips = 64;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The measure by which a filter is chosen: the sum of the filtered bytes read as signed
// differences (0..127 as they are, 128..255 as 256 - v). Written as distances of v ^ 0x80 from
// 128 so that the compiler turns it into sum-of-absolute-differences instructions.
inline uint32_t magnitudes(const uint8_t* __restrict v, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<uint32_t>(std::abs(int{static_cast<uint8_t>(v[i] ^ 0x80)} - 128));
  return s;
}

// Each filter writes bytes [begin, end) of its encoding of `row` (with `prev` the unfiltered
// row above, zeros for the first row) and answers their measure. The first pixel has nothing
// to its left: left and upper-left count as 0 there, so Paeth predicts the byte above. Built
// for AVX2 as well as the base instruction set; the loader picks what the processor has.
#define NIMRA_FILTER __attribute__((target_clones("avx2", "default")))

NIMRA_FILTER uint32_t filter_none(const uint8_t* __restrict row, const uint8_t*, size_t begin, size_t end,
                                  uint8_t* __restrict out) {
  for (size_t i = begin; i < end; ++i) out[i] = row[i];
  return magnitudes(out + begin, end - begin);
}

NIMRA_FILTER uint32_t filter_sub(const uint8_t* __restrict row, const uint8_t*, size_t begin, size_t end,
                                 uint8_t* __restrict out) {
  size_t i = begin;
  for (; i < std::min(end, kChannels); ++i) out[i] = row[i];
  for (; i < end; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - kChannels]);
  return magnitudes(out + begin, end - begin);
}

NIMRA_FILTER uint32_t filter_up(const uint8_t* __restrict row, const uint8_t* __restrict prev, size_t begin, size_t end,
                                uint8_t* __restrict out) {
  for (size_t i = begin; i < end; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
  return magnitudes(out + begin, end - begin);
}

NIMRA_FILTER uint32_t filter_average(const uint8_t* __restrict row, const uint8_t* __restrict prev, size_t begin,
                                     size_t end, uint8_t* __restrict out) {
  size_t i = begin;
  for (; i < std::min(end, kChannels); ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
  for (; i < end; ++i) out[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - kChannels]} + prev[i]) >> 1));
  return magnitudes(out + begin, end - begin);
}

NIMRA_FILTER uint32_t filter_paeth(const uint8_t* __restrict row, const uint8_t* __restrict prev, size_t begin,
                                   size_t end, uint8_t* __restrict out) {
  size_t i = begin;
  for (; i < std::min(end, kChannels); ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
  for (; i < end; ++i) {
    const int16_t a = row[i - kChannels], b = prev[i], c = prev[i - kChannels];
    const int16_t p = static_cast<int16_t>(b - c), q = static_cast<int16_t>(a - c);
    const int16_t pa = static_cast<int16_t>(p < 0 ? -p : p), pb = static_cast<int16_t>(q < 0 ? -q : q);
    const int16_t r = static_cast<int16_t>(p + q);
    const int16_t pc = static_cast<int16_t>(r < 0 ? -r : r);
    const int16_t pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<uint8_t>(row[i] - pred);
  }
  return magnitudes(out + begin, end - begin);
}

#undef NIMRA_FILTER

// Five candidate encodings of one row; keeps the one with the smallest measure. The candidates
// are tried in the order that most often wins on screen content, a piece of the row at a time,
// and a candidate is given up as soon as its measure so far reaches the best one's, so that on
// most rows only one or two are written out whole. A measure of 0 cannot be beaten.
class RowFilter {
 public:
  explicit RowFilter(size_t stride) : stride_(stride), zeros_(stride, 0) {
    for (auto& c : candidates_) c.resize(stride + 1);
    for (uint8_t f = 0; f < 5; ++f) candidates_[f][0] = f;
  }

  // `prev` is the unfiltered row above, or nullptr for the first row of the image.
  // Answers the chosen candidate: the filter byte followed by the filtered row.
  const std::vector<uint8_t>& filter(const uint8_t* row, const uint8_t* prev) {
    using Fn = uint32_t (*)(const uint8_t*, const uint8_t*, size_t, size_t, uint8_t*);
    static constexpr std::pair<Filter, Fn> kOrder[] = {
        {kUp, filter_up}, {kSub, filter_sub}, {kPaeth, filter_paeth}, {kAverage, filter_average}, {kNone, filter_none}};
    constexpr size_t kPiece = 2048;
    if (prev == nullptr) prev = zeros_.data();
    size_t best = kUp;
    uint32_t best_sum = UINT32_MAX;
    for (const auto& [f, fn] : kOrder) {
      uint8_t* out = candidates_[f].data() + 1;
      uint32_t sum = 0;
      size_t at = 0;
      while (at < stride_ && sum < best_sum) {
        const size_t end = std::min(stride_, at + kPiece);
        sum += fn(row, prev, at, end, out);
        at = end;
      }
      if (at == stride_ && sum < best_sum) {
        best = f;
        best_sum = sum;
        if (sum == 0) break;
      }
    }
    return candidates_[best];
  }

  size_t stride() const { return stride_; }

 private:
  size_t stride_;
  std::array<std::vector<uint8_t>, 5> candidates_;
  std::vector<uint8_t> zeros_;
};

// One strip's IDAT chunk: length and type up front, the deflate data, no CRC yet.
struct Strip {
  size_t first_row = 0;
  size_t rows = 0;
  PixelBuffer chunk;          // grown without zeroing: deflate writes what counts
  uint32_t crc = 0;           // over the chunk type and data written so far
  uLong adler = 1;            // of the strip's filtered bytes
  size_t filtered_bytes = 0;  // how many bytes went into `adler`
  std::string error;
};

class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (live_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Ready for a new strip: made once per thread, then reset (its buffers are a third of a
  // megabyte, which a fresh allocation per strip would fault in page by page).
  std::string start() {
    if (live_) {
      const int rc = deflateReset(&z_);
      if (rc == Z_OK) return {};
      deflateEnd(&z_);
      live_ = false;
    }
    std::memset(&z_, 0, sizeof z_);
    // Raw deflate: the zlib header and the Adler-32 trailer are written once for the whole
    // stream by the caller, around the joined strips.
    const int rc = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return z_.msg ? z_.msg : zError(rc);
    live_ = true;
    return {};
  }

  // Compresses `data` into `out` (appending at `used`), with `flush` as zlib takes it.
  std::string write(const uint8_t* data, size_t size, int flush, PixelBuffer& out, size_t& used) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (used == out.size()) out.resize(out.size() * 2);
      z_.next_out = out.data() + used;
      z_.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, UINT32_MAX));
      const uInt before = z_.avail_out;
      const int rc = deflate(&z_, flush);
      used += before - z_.avail_out;
      if (rc == Z_STREAM_ERROR) return z_.msg ? z_.msg : zError(rc);
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
        continue;
      }
      // Done once all input is taken and zlib left output space unused (nothing pending).
      if (z_.avail_in == 0 && z_.avail_out != 0) return {};
    }
  }

 private:
  z_stream z_{};
  bool live_ = false;
};

// What a thread keeps from one strip to the next.
struct Workspace {
  Deflater deflater;
  std::unique_ptr<RowFilter> filter;
  std::vector<uint8_t> scratch[2];  // rows that the source converts for us
};

void encode_strip(const PngRows& rows, uint32_t width, Strip& strip, bool first, bool last) {
  const size_t stride = size_t{width} * kChannels;
  thread_local Workspace workspace;
  Deflater& deflater = workspace.deflater;
  if (!workspace.filter || workspace.filter->stride() != stride) workspace.filter = std::make_unique<RowFilter>(stride);
  RowFilter& filter = *workspace.filter;
  for (auto& s : workspace.scratch) s.resize(stride);
  if (std::string err = deflater.start(); !err.empty()) {
    strip.error = err;
    return;
  }
  strip.chunk.resize(std::max<size_t>(64 * 1024, strip.rows * (stride + 1) / 8 + 1024));
  size_t used = 8;  // length and type, filled in below
  std::memcpy(strip.chunk.data() + 4, "IDAT", 4);
  if (first) {
    // CMF 0x78 (deflate, 32 KiB window), FLG 0x01 (fastest level, check bits).
    strip.chunk[used++] = 0x78;
    strip.chunk[used++] = 0x01;
  }
  uint32_t adler = 1;
  // The two scratch rows take turns: the row above stays in one while the next fills the other.
  int turn = 0;
  const uint8_t* prev = nullptr;
  if (strip.first_row > 0) prev = rows.row(static_cast<uint32_t>(strip.first_row - 1), workspace.scratch[1].data());
  for (size_t r = 0; r < strip.rows; ++r) {
    const auto y = static_cast<uint32_t>(strip.first_row + r);
    const uint8_t* row = rows.row(y, workspace.scratch[turn].data());
    turn ^= 1;
    const std::vector<uint8_t>& filtered = filter.filter(row, prev);
    prev = row;
    adler = adler32_update(adler, filtered.data(), filtered.size());
    const bool final_row = r + 1 == strip.rows;
    const int flush = !final_row ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
    if (std::string err = deflater.write(filtered.data(), filtered.size(), flush, strip.chunk, used); !err.empty()) {
      strip.error = err;
      return;
    }
  }
  strip.chunk.resize(used);
  strip.adler = adler;
  strip.filtered_bytes = strip.rows * (stride + 1);
  put_u32(strip.chunk.data(), static_cast<uint32_t>(used - 8));
  strip.crc = static_cast<uint32_t>(crc32(0L, strip.chunk.data() + 4, static_cast<uInt>(used - 4)));
}

void append_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, uint32_t size) {
  const size_t at = out.size();
  out.resize(at + 12 + size);
  put_u32(out.data() + at, size);
  std::memcpy(out.data() + at + 4, type, 4);
  if (size > 0) std::memcpy(out.data() + at + 8, data, size);
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data() + at + 4, size + 4));
  put_u32(out.data() + at + 8 + size, crc);
}

std::string check_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    return fmt::format("a PNG image needs a width and height of at least 1, not {}x{}", width, height);
  }
  if (width > 0x7fffffffu || height > 0x7fffffffu) {
    return fmt::format("{}x{} is larger than a PNG image can be", width, height);
  }
  return {};
}

// Rows of an image in memory, read where they are.
class ImageRows : public PngRows {
 public:
  explicit ImageRows(const RgbaImage& image) : image_(image) {}
  const uint8_t* row(uint32_t y, uint8_t*) const override {
    return image_.pixels.data() + size_t{y} * image_.width * kChannels;
  }

 private:
  const RgbaImage& image_;
};

Result<std::vector<uint8_t>> assemble(uint32_t width, uint32_t height, std::vector<Strip>& parts) {
  // The stream's Adler-32 is that of all filtered bytes in order, combined from the strips'.
  uLong adler = parts[0].adler;
  for (size_t i = 1; i < parts.size(); ++i) {
    adler = adler32_combine(adler, parts[i].adler, static_cast<z_off_t>(parts[i].filtered_bytes));
  }
  uint8_t trailer[4];
  put_u32(trailer, static_cast<uint32_t>(adler));
  Strip& tail = parts.back();
  tail.chunk.insert(tail.chunk.end(), trailer, trailer + 4);
  put_u32(tail.chunk.data(), static_cast<uint32_t>(tail.chunk.size() - 8));
  tail.crc = static_cast<uint32_t>(crc32(tail.crc, trailer, 4));

  size_t total = sizeof kSignature + 25 + 12;
  for (const Strip& s : parts) total += s.chunk.size() + 4;
  std::vector<uint8_t> png;
  png.reserve(total);
  png.insert(png.end(), kSignature, kSignature + sizeof kSignature);
  uint8_t header[13];
  put_u32(header, width);
  put_u32(header + 4, height);
  header[8] = 8;   // bits per channel
  header[9] = 6;   // truecolour with alpha
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // not interlaced
  append_chunk(png, "IHDR", header, sizeof header);
  for (const Strip& s : parts) {
    png.insert(png.end(), s.chunk.begin(), s.chunk.end());
    uint8_t crc[4];
    put_u32(crc, s.crc);
    png.insert(png.end(), crc, crc + 4);
  }
  append_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace

// Shared by the encoder and the strip tasks it posts. A strip is run by whoever claims it
// first: a worker of the pool, or the caller of finish() or cancel(). A task that starts after
// every strip was claimed returns without touching anything else.
struct StreamingPngEncoder::State {
  uint32_t width = 0;
  uint32_t height = 0;
  const PngRows* rows = nullptr;
  ThreadPool* pool = nullptr;
  std::string invalid;  // why nothing can be encoded, or empty
  std::vector<Strip> parts;
  std::unique_ptr<std::atomic<bool>[]> claimed;
  size_t posted = 0;  // strips handed to the pool so far (their rows are ready)
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable all_done;
  size_t finished = 0;

  void run(size_t i) {
    if (claimed[i].exchange(true)) return;
    if (!cancelled.load()) {
      try {
        encode_strip(*rows, width, parts[i], i == 0, i + 1 == parts.size());
      } catch (const std::bad_alloc&) {
        parts[i].error = "out of memory";
      }
    }
    std::lock_guard lock(mutex);
    if (++finished == parts.size()) all_done.notify_all();
  }

  void run_all_and_wait() {
    for (size_t i = 0; i < parts.size(); ++i) run(i);
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return finished == parts.size(); });
  }
};

StreamingPngEncoder::StreamingPngEncoder(uint32_t width, uint32_t height, const PngRows& rows,
                                         const PngOptions& options)
    : state_(std::make_shared<State>()) {
  State& st = *state_;
  st.width = width;
  st.height = height;
  st.rows = &rows;
  st.invalid = check_size(width, height);
  if (!st.invalid.empty()) return;
  st.pool = options.pool ? options.pool : &ThreadPool::compute();
  const size_t raw = size_t{width} * kChannels * height;
  size_t strips = options.strips;
  if (strips == 0) strips = std::clamp<size_t>(raw / kStripBytes, 1, kMaxStrips);
  strips = std::min<size_t>(strips, height);
  st.parts.resize(strips);
  st.claimed = std::make_unique<std::atomic<bool>[]>(strips);
  const size_t base = height / strips, extra = height % strips;
  for (size_t i = 0, row = 0; i < strips; ++i) {
    st.parts[i].first_row = row;
    st.parts[i].rows = base + (i < extra ? 1 : 0);
    row += st.parts[i].rows;
  }
}

StreamingPngEncoder::~StreamingPngEncoder() {
  if (!done_) cancel();
}

void StreamingPngEncoder::rows_ready(uint32_t count) {
  State& st = *state_;
  while (st.posted < st.parts.size() && st.parts[st.posted].first_row + st.parts[st.posted].rows <= count) {
    const size_t i = st.posted++;
    // A stopped pool leaves the strip to finish(), which runs every strip not yet claimed.
    (void)st.pool->post([state = state_, i] { state->run(i); });
  }
}

Result<std::vector<uint8_t>> StreamingPngEncoder::finish() {
  done_ = true;
  State& st = *state_;
  if (!st.invalid.empty()) return error("could not encode PNG: " + st.invalid);
  rows_ready(st.height);
  st.run_all_and_wait();
  for (const Strip& s : st.parts) {
    if (!s.error.empty()) return error("could not encode PNG: " + s.error);
  }
  try {
    return assemble(st.width, st.height, st.parts);
  } catch (const std::bad_alloc&) {
    return error("could not encode PNG: out of memory");
  }
}

void StreamingPngEncoder::cancel() {
  done_ = true;
  State& st = *state_;
  st.cancelled = true;
  st.run_all_and_wait();
}

Result<std::vector<uint8_t>> encode_png(const RgbaImage& image, const PngOptions& options) {
  if (std::string bad = check_size(image.width, image.height); !bad.empty()) {
    return error("could not encode PNG: " + bad);
  }
  const size_t needed = size_t{image.width} * kChannels * image.height;
  if (image.pixels.size() != needed) {
    return error(fmt::format("could not encode PNG: the pixel buffer holds {} bytes where {}x{} RGBA needs {}",
                             image.pixels.size(), image.width, image.height, needed));
  }
  try {
    ImageRows rows(image);
    StreamingPngEncoder encoder(image.width, image.height, rows, options);
    return encoder.finish();
  } catch (const std::bad_alloc&) {
    return error("could not encode PNG: out of memory");
  }
}

}  // namespace nimra::capture
