#include "capture/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>

#include "common/thread_pool.h"

namespace nimra::capture {
namespace {

constexpr size_t kChannels = 4;
constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// A strip below this much raw data is not worth a thread of its own.
constexpr size_t kMinStripBytes = 512 * 1024;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t magnitude(uint8_t v) {
  // The byte read as a signed difference: 0..127 as is, 128..255 as 256 - v.
  return v < 128 ? v : 256u - v;
}

// Five candidate encodings of one row; picks the one with the smallest sum of magnitudes.
class RowFilter {
 public:
  explicit RowFilter(size_t stride) : stride_(stride) {
    for (auto& c : candidates_) c.resize(stride + 1);
    for (uint8_t f = 0; f < 5; ++f) candidates_[f][0] = f;
  }

  // `prev` is the unfiltered row above, or nullptr for the first row of the image.
  // Answers the chosen candidate: the filter byte followed by the filtered row.
  const std::vector<uint8_t>& filter(const uint8_t* row, const uint8_t* prev) {
    if (prev == nullptr) {
      zeros_.resize(stride_, 0);
      prev = zeros_.data();
    }
    const size_t n = stride_;
    std::array<uint32_t, 5> sums{};
    {
      uint8_t* out = candidates_[kNone].data() + 1;
      uint32_t s = 0;
      for (size_t i = 0; i < n; ++i) {
        out[i] = row[i];
        s += magnitude(row[i]);
      }
      sums[kNone] = s;
    }
    {
      uint8_t* out = candidates_[kSub].data() + 1;
      uint32_t s = 0;
      for (size_t i = 0; i < kChannels; ++i) {
        out[i] = row[i];
        s += magnitude(out[i]);
      }
      for (size_t i = kChannels; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - row[i - kChannels]);
        s += magnitude(out[i]);
      }
      sums[kSub] = s;
    }
    {
      uint8_t* out = candidates_[kUp].data() + 1;
      uint32_t s = 0;
      for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        s += magnitude(out[i]);
      }
      sums[kUp] = s;
    }
    {
      uint8_t* out = candidates_[kAverage].data() + 1;
      uint32_t s = 0;
      for (size_t i = 0; i < kChannels; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
        s += magnitude(out[i]);
      }
      for (size_t i = kChannels; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - kChannels]} + prev[i]) >> 1));
        s += magnitude(out[i]);
      }
      sums[kAverage] = s;
    }
    {
      uint8_t* out = candidates_[kPaeth].data() + 1;
      uint32_t s = 0;
      for (size_t i = 0; i < kChannels; ++i) {
        // Left and upper-left are 0 here, so the predictor is the byte above.
        out[i] = static_cast<uint8_t>(row[i] - prev[i]);
        s += magnitude(out[i]);
      }
      for (size_t i = kChannels; i < n; ++i) {
        const int a = row[i - kChannels], b = prev[i], c = prev[i - kChannels];
        const int p = b - c, q = a - c;
        const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = (p + q) < 0 ? -(p + q) : p + q;
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = static_cast<uint8_t>(row[i] - pred);
        s += magnitude(out[i]);
      }
      sums[kPaeth] = s;
    }
    size_t best = 0;
    for (size_t f = 1; f < 5; ++f) {
      if (sums[f] < sums[best]) best = f;
    }
    return candidates_[best];
  }

 private:
  size_t stride_;
  std::array<std::vector<uint8_t>, 5> candidates_;
  std::vector<uint8_t> zeros_;
};

// One strip's IDAT chunk: length and type up front, the deflate data, no CRC yet.
struct Strip {
  size_t first_row = 0;
  size_t rows = 0;
  std::vector<uint8_t> chunk;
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

  std::string init() {
    std::memset(&z_, 0, sizeof z_);
    // Raw deflate: the zlib header and the Adler-32 trailer are written once for the whole
    // stream by the caller, around the joined strips.
    const int rc = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return z_.msg ? z_.msg : zError(rc);
    live_ = true;
    return {};
  }

  // Compresses `data` into `out` (appending at `used`), with `flush` as zlib takes it.
  std::string write(const uint8_t* data, size_t size, int flush, std::vector<uint8_t>& out, size_t& used) {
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

void encode_strip(const RgbaImage& image, Strip& strip, bool first, bool last) {
  const size_t stride = size_t{image.width} * kChannels;
  const uint8_t* pixels = image.pixels.data();
  Deflater deflater;
  if (std::string err = deflater.init(); !err.empty()) {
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
  RowFilter filter(stride);
  uLong adler = adler32(0L, Z_NULL, 0);
  for (size_t r = 0; r < strip.rows; ++r) {
    const size_t y = strip.first_row + r;
    const uint8_t* row = pixels + y * stride;
    const uint8_t* prev = y == 0 ? nullptr : row - stride;
    const std::vector<uint8_t>& filtered = filter.filter(row, prev);
    adler = adler32(adler, filtered.data(), static_cast<uInt>(filtered.size()));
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

Result<std::vector<uint8_t>> encode(const RgbaImage& image, const PngOptions& options) {
  if (image.width == 0 || image.height == 0) {
    return error(fmt::format("could not encode PNG: a PNG image needs a width and height of at least 1, not {}x{}",
                             image.width, image.height));
  }
  if (image.width > 0x7fffffffu || image.height > 0x7fffffffu) {
    return error(
        fmt::format("could not encode PNG: {}x{} is larger than a PNG image can be", image.width, image.height));
  }
  const size_t stride = size_t{image.width} * kChannels;
  const size_t needed = stride * image.height;
  if (image.pixels.size() != needed) {
    return error(fmt::format("could not encode PNG: the pixel buffer holds {} bytes where {}x{} RGBA needs {}",
                             image.pixels.size(), image.width, image.height, needed));
  }

  ThreadPool& pool = options.pool ? *options.pool : ThreadPool::compute();
  size_t strips = options.strips;
  if (strips == 0) strips = std::clamp<size_t>(needed / kMinStripBytes, 1, (pool.size() + 1) * 2);
  strips = std::min<size_t>(strips, image.height);

  std::vector<Strip> parts(strips);
  const size_t base = image.height / strips, extra = image.height % strips;
  for (size_t i = 0, row = 0; i < strips; ++i) {
    parts[i].first_row = row;
    parts[i].rows = base + (i < extra ? 1 : 0);
    row += parts[i].rows;
  }
  pool.parallel_for(strips, [&](size_t i) {
    try {
      encode_strip(image, parts[i], i == 0, i + 1 == strips);
    } catch (const std::bad_alloc&) {
      parts[i].error = "out of memory";
    }
  });
  for (const Strip& s : parts) {
    if (!s.error.empty()) return error("could not encode PNG: " + s.error);
  }

  // The stream's Adler-32 is that of all filtered bytes in order, combined from the strips'.
  uLong adler = parts[0].adler;
  for (size_t i = 1; i < strips; ++i) {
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
  put_u32(header, image.width);
  put_u32(header + 4, image.height);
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

Result<std::vector<uint8_t>> encode_png(const RgbaImage& image, const PngOptions& options) {
  try {
    return encode(image, options);
  } catch (const std::bad_alloc&) {
    return error("could not encode PNG: out of memory");
  }
}

}  // namespace nimra::capture
