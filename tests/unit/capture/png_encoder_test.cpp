/*
 * Checks the PNG encoder, which compresses an image in strips on a thread pool and joins them into
 * one zlib stream, together with its Adler-32 and base64 helpers. Most tests encode a
 * mixed_image() and compare what libpng reads back; inflate_idat() opens the stream itself where
 * chunks and filter bytes matter. In the streaming tests, pool threads fetch rows from a
 * CountingRows while the test is still declaring more of them ready, so both the row source and
 * the pool have to outlive the encoder.
 */
#include "capture/png_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "capture/adler32.h"
#include "capture/base64.h"
#include "common/thread_pool.h"
#include "png_reader.h"

namespace nimra::capture {
namespace {

// Content that gives every filter a row it wins: flat areas, vertical and horizontal
// gradients, text-like specks and noise.
RgbaImage mixed_image(uint32_t w, uint32_t h, uint32_t seed) {
  RgbaImage img{w, h, PixelBuffer(size_t{w} * h * 4)};
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixels.data() + (size_t{y} * w + x) * 4;
      // The content changes every 7 rows and repeats after 35. Noise first appears at row 28, so
      // smaller images have none.
      switch ((y / 7) % 5) {
        case 0:
          p[0] = 30, p[1] = 32, p[2] = 40, p[3] = 255;
          break;
        case 1:
          p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(x * 3), p[2] = 90, p[3] = 255;
          break;
        case 2:
          p[0] = static_cast<uint8_t>(y * 5), p[1] = 200, p[2] = static_cast<uint8_t>(y), p[3] = 255;
          break;
        case 3: {
          const bool ink = ((x * 7 + y * 13) % 11) < 3;
          p[0] = ink ? 230 : 20, p[1] = ink ? 230 : 22, p[2] = ink ? 235 : 28, p[3] = 255;
          break;
        }
        default:
          // The noise covers alpha as well; in the other bands it is always 255.
          for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(rng());
      }
    }
  }
  return img;
}

// The IDAT data of a PNG, joined, and the filter byte of each row after inflating it.
struct Inflated {
  bool ok = false;
  std::string error;
  size_t idat_chunks = 0;
  std::vector<uint8_t> data;
};

// Joins the data of all IDAT chunks and inflates it in one go. Chunk checksums are not looked at
// here.
Inflated inflate_idat(const std::vector<uint8_t>& png) {
  Inflated out;
  std::vector<uint8_t> stream;
  // Starts after the 8-byte signature. A chunk is length, type, data and CRC, so it takes 12 bytes
  // more than its data.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = (uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
      ++out.idat_chunks;
    }
    at += 12 + len;
  }
  z_stream z{};
  inflateInit(&z);  // zlib wrapper: checks the header and the Adler-32 at the end
  // Room for 64 MiB, set aside at once because inflate() is called a single time with Z_FINISH; a
  // larger image would be reported as an error.
  out.data.resize(64 << 20);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data.data();
  z.avail_out = static_cast<uInt>(out.data.size());
  const int rc = inflate(&z, Z_FINISH);
  // Requiring that no input is left also catches bytes after the end of the zlib stream.
  out.ok = rc == Z_STREAM_END && z.avail_in == 0;
  if (!out.ok) out.error = z.msg ? z.msg : "inflate ended early";
  out.data.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A failed ASSERT leaves only this helper and the caller's loop goes on, so each message carries
// the name of its case.
void expect_round_trip(const RgbaImage& img, const PngOptions& options, const std::string& what) {
  auto png = encode_png(img, options);
  ASSERT_TRUE(png.ok()) << what << ": " << png.error();
  const auto decoded = testing::read_png(*png);
  ASSERT_TRUE(decoded.ok) << what << ": " << decoded.error;
  EXPECT_EQ(decoded.width, img.width) << what;
  EXPECT_EQ(decoded.height, img.height) << what;
  EXPECT_EQ(decoded.colour_type, PNG_COLOR_TYPE_RGB_ALPHA) << what;
  EXPECT_EQ(decoded.bit_depth, 8) << what;
  EXPECT_EQ(decoded.interlace, PNG_INTERLACE_NONE) << what;
  // With both ends given, std::equal also compares the lengths.
  EXPECT_TRUE(std::equal(decoded.rgba.begin(), decoded.rgba.end(), img.pixels.begin(), img.pixels.end()))
      << what << ": pixels differ";
}

TEST(PngEncoder, RoundTripsThroughLibpngAtSeveralSizesAndThreadCounts) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 3}, {17, 5}, {64, 64}, {257, 131}, {1000, 37}, {640, 480}};
  for (size_t threads : {1u, 2u, 4u, 8u}) {
    ThreadPool pool(threads);
    for (const auto& [w, h] : sizes) {
      const RgbaImage img = mixed_image(w, h, w * 31 + h);
      // Many of these counts exceed the number of rows, as 1000 does for all the sizes here, and
      // the result must still decode.
      for (size_t strips : {0u, 1u, 2u, 3u, 7u, 64u, 1000u}) {
        expect_round_trip(img, {&pool, strips},
                          "threads " + std::to_string(threads) + " size " + std::to_string(w) + "x" +
                              std::to_string(h) + " strips " + std::to_string(strips));
      }
    }
  }
}

TEST(PngEncoder, LargeScreenOnTheSharedPool) {
  expect_round_trip(mixed_image(1920, 1080, 7), {}, "1920x1080 shared pool");
}

TEST(PngEncoder, JoinsTheStripsIntoOneZlibStream) {
  const RgbaImage img = mixed_image(300, 200, 3);
  ThreadPool pool(4);
  auto png = encode_png(img, {&pool, 5});
  ASSERT_TRUE(png.ok());
  const Inflated inflated = inflate_idat(*png);
  ASSERT_TRUE(inflated.ok) << inflated.error;
  EXPECT_EQ(inflated.idat_chunks, 5u) << "one IDAT chunk per strip";
  // Each row is one filter byte and 300 * 4 bytes of pixels, so 200 rows make 240200 bytes.
  ASSERT_EQ(inflated.data.size(), size_t{200} * (1 + 300 * 4));
  // The header says "deflate, fastest level".
  const size_t first_idat = 8 + 25;
  // The first IDAT is expected at byte 33, right after the signature (8) and the IHDR chunk (12 +
  // 13). Its length and type take 8 more, so the zlib header starts at 41.
  EXPECT_EQ((*png)[first_idat + 8], 0x78);
  EXPECT_EQ((*png)[first_idat + 9], 0x01);
}

TEST(PngEncoder, ChoosesTheFilterRowByRow) {
  const RgbaImage img = mixed_image(200, 70, 11);
  auto png = encode_png(img, {});
  ASSERT_TRUE(png.ok());
  const Inflated inflated = inflate_idat(*png);
  ASSERT_TRUE(inflated.ok) << inflated.error;
  std::set<int> used;
  const size_t row_bytes = 1 + 200 * 4;
  // A row's filter byte comes first, so it lies at multiples of 801. Seventy rows go through all
  // five kinds of content twice.
  for (size_t y = 0; y < 70; ++y) used.insert(inflated.data[y * row_bytes]);
  // PNG defines the filter types 0 to 4 only.
  for (int f : used) EXPECT_LE(f, 4);
  EXPECT_GE(used.size(), 3u) << "flat, gradient and noisy rows should not all take one filter";
  // A flat row under an identical row costs nothing with "up" (or "sub"); never stored raw.
  EXPECT_NE(inflated.data[1 * row_bytes], 0);
}

// Rows handed over through scratch buffers, as a screen source converting its own pixels does,
// counting reads and refusing rows that were not declared ready.
class CountingRows : public PngRows {
 public:
  // Keeps a reference, so the image must outlive this object.
  explicit CountingRows(const RgbaImage& img) : img_(img) {}
  // Called from several pool threads at once and const, hence the atomic, mutable counters. An
  // early read is only counted here and judged by the test afterwards.
  const uint8_t* row(uint32_t y, uint8_t* scratch) const override {
    reads.fetch_add(1);
    if (y >= ready.load()) early.fetch_add(1);
    std::memcpy(scratch, img_.pixels.data() + size_t{y} * img_.width * 4, size_t{img_.width} * 4);
    return scratch;
  }
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> early{0};
  // Rows below this number may be read. Tests raise it before they call rows_ready().
  std::atomic<uint32_t> ready{0};

 private:
  const RgbaImage& img_;
};

TEST(StreamingPngEncoder, EncodesBandsAsTheyArrive) {
  const RgbaImage img = mixed_image(333, 257, 21);
  for (size_t threads : {1u, 3u, 8u}) {
    ThreadPool pool(threads);
    CountingRows rows(img);
    // Nine strips of 257 rows are about 29 rows each when split evenly, so the bands of 40 do not
    // line up with them and a strip may need two bands.
    StreamingPngEncoder encoder(img.width, img.height, rows, {&pool, 9});
    for (uint32_t done = 0; done < img.height;) {
      // A running total, not the size of a band: 40, 80 and so on to 240, then 257.
      done = std::min<uint32_t>(img.height, done + 40);
      // Has to come before rows_ready(), since a worker may start reading during that call and
      // would be counted as early.
      rows.ready = done;
      encoder.rows_ready(done);
      // Gives the workers time to run between bands, so that strips really start before the whole
      // image is there.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto png = encoder.finish();
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(rows.early.load(), 0) << "a row was read before it was ready";
    const auto decoded = testing::read_png(*png);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(std::equal(decoded.rgba.begin(), decoded.rgba.end(), img.pixels.begin(), img.pixels.end()))
        << "threads " << threads;
  }
}

TEST(StreamingPngEncoder, CancelWaitsForStripsUnderWayAndSkipsTheRest) {
  const RgbaImage img = mixed_image(400, 300, 4);
  ThreadPool pool(4);
  CountingRows rows(img);
  {
    StreamingPngEncoder encoder(img.width, img.height, rows, {&pool, 10});
    rows.ready = 90;
    encoder.rows_ready(90);  // three strips can start
    encoder.cancel();
    const int after_cancel = rows.reads.load();
    // Time for a worker that was still going to give itself away by another read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rows.reads.load(), after_cancel) << "nothing reads the rows once cancel() returned";
    // Three strips of 30 rows, with one more read allowed for each: a filter such as "up" also
    // needs the row above the strip's first.
    EXPECT_LE(after_cancel, 90 + 3);
  }
  {
    // Destroyed without finish(): the same as cancel().
    StreamingPngEncoder encoder(img.width, img.height, rows, {&pool, 10});
    rows.ready = 300;
    // The encoder goes out of scope right here, with strips possibly still under way; its
    // destructor must wait for them, as the rows are used again below.
    encoder.rows_ready(300);
  }
  EXPECT_EQ(rows.early.load(), 0);
}

TEST(PngEncoder, ErrorTexts) {
  auto empty = encode_png(RgbaImage{0, 10, {}});
  ASSERT_FALSE(empty.ok());
  // rfind() with position 0 tests whether the text starts with the prefix; the rest of the message
  // is left open.
  EXPECT_EQ(empty.error().rfind("could not encode PNG: ", 0), 0u) << empty.error();
  EXPECT_FALSE(encode_png(RgbaImage{10, 0, {}}).ok());

  // One byte short of the 64 that 4 by 4 pixels need: it must be refused, not read past its end.
  auto short_buffer = encode_png(RgbaImage{4, 4, PixelBuffer(4 * 4 * 4 - 1)});
  ASSERT_FALSE(short_buffer.ok());
  EXPECT_EQ(short_buffer.error().rfind("could not encode PNG: ", 0), 0u) << short_buffer.error();
}

TEST(Adler32, MatchesZlibAtEveryLengthAndStart) {
  std::mt19937 rng(5);
  std::vector<uint8_t> data(200000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> ones(100000, 0xff);  // the largest sums: overflow would show here
  for (const auto* buf : {&data, &ones}) {
    // 5552 is the number of bytes zlib can add up before its 32-bit sums must be reduced, so the
    // lengths sit on it, just past it and at twice as many. None exceeds the shorter buffer.
    for (size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 5535u, 5552u, 5553u, 11104u, 65536u, 99999u, 100000u}) {
      // 0xfff0fff0 has 65520 in both halves, the largest remainder modulo 65521, and so leaves the
      // least room before overflow.
      for (uLong start : {1ul, 0xfff0fff0ul, 0x12345678ul % 65521ul}) {
        EXPECT_EQ(adler32_update(static_cast<uint32_t>(start), buf->data(), n),
                  adler32(start, buf->data(), static_cast<uInt>(n)))
            << "length " << n << " start " << start;
      }
    }
  }
}

TEST(Base64, Rfc4648Vectors) {
  // Lengths 0 to 6 cover each remainder modulo 3, and with it no, two and one padding characters.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, want] : vectors) {
    EXPECT_EQ(base64_encode({reinterpret_cast<const uint8_t*>(in.data()), in.size()}), want) << in;
  }
}

TEST(Base64, EveryByteValueAndAppending) {
  std::vector<uint8_t> bytes;
  for (int round = 0; round < 3; ++round) {
    // XOR with 0, 85 and 170 puts all 256 values into each round in a different order, 768 bytes
    // in total.
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<uint8_t>(v ^ (round * 85)));
  }
  // 768 divides by 3 and needs no padding; 767 ends in one "=" and 766 in two. All three come to
  // 1024 characters.
  for (size_t cut : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    std::span<const uint8_t> part(bytes.data(), cut);
    std::string out = "{\"image\":\"";
    append_base64(out, part);
    // Skips the 10 characters already in the string, after which the encoded text must begin.
    const std::string text = out.substr(10);
    EXPECT_EQ(text.size(), base64_length(cut));
    bool ok = false;
    EXPECT_EQ(testing::base64_decode(text, &ok), std::vector<uint8_t>(part.begin(), part.end()));
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
  }
}

}  // namespace
}  // namespace nimra::capture
