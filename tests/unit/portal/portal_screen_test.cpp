/*
 * Checks the portal screen source without a desktop: cropping, reading the picture file a portal
 * names, and the errors a caller sees. Most picture tests start from numbered(), whose pixels
 * carry their own coordinates, so at() on a result shows exactly where a pixel came from.
 * PortalScreenSource receives its monitor list and its picture as callbacks, which lets the tests
 * run the region capture on made-up screens. The file tests plant real files, links and pipes in a
 * temporary folder.
 */
#include "capture/portal_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "capture/png_encoder.h"
#include "capture/region_capture.h"
#include "framework/portal/portal_request.h"

namespace nimra::capture {
namespace {

// A picture whose every pixel tells where it is: red = x, green = y, blue 7.
RgbaImage numbered(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  // Widened to size_t before multiplying, so the product is not computed in 32 bits.
  image.pixels.resize(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixels.data() + (size_t{y} * width + x) * 4;
      // The coordinate has to fit in a byte to stay unique; the widest picture here is 150 pixels.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return image;
}

std::array<uint8_t, 4> at(const RgbaImage& image, uint32_t x, uint32_t y) {
  // There is no bounds check, so callers check the size first or stay within the size they asked
  // for.
  const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(PortalRequest, PathFromTheUniqueNameAndToken) {
  // The leading colon is dropped and the dot becomes an underscore, so ":1.42" turns into "1_42".
  EXPECT_EQ(portal::request_path(":1.42", "nimra_7_1"), "/org/freedesktop/portal/desktop/request/1_42/nimra_7_1");
  // The token is the last part of the path, so a repeated token would make two requests share one
  // answer path.
  EXPECT_NE(portal::new_token(), portal::new_token());
  EXPECT_EQ(portal::describe_refusal(1), "the request was cancelled");
  EXPECT_EQ(portal::describe_refusal(2), "the request was refused");
}

TEST(CropPicture, InsideThePictureTheSamePixels) {
  const auto picture = numbered(40, 30);
  const auto crop = crop_picture(picture, 0, 0, 5, 6, 10, 4);
  ASSERT_EQ(crop.width, 10u);
  ASSERT_EQ(crop.height, 4u);
  EXPECT_EQ(at(crop, 0, 0), (std::array<uint8_t, 4>{5, 6, 7, 255}));
  // Crop pixel 9,3 is picture pixel 5 + 9 = 14, 6 + 3 = 9.
  EXPECT_EQ(at(crop, 9, 3), (std::array<uint8_t, 4>{14, 9, 7, 255}));
}

TEST(CropPicture, ThePictureStartsAtTheDesktopBoxCorner) {
  // A monitor left of the primary one puts the box's corner at -20: desktop x 0 is picture x 20.
  const auto picture = numbered(60, 10);
  const auto crop = crop_picture(picture, -20, 0, 0, 0, 4, 2);
  EXPECT_EQ(at(crop, 0, 0), (std::array<uint8_t, 4>{20, 0, 7, 255}));
  EXPECT_EQ(at(crop, 3, 1), (std::array<uint8_t, 4>{23, 1, 7, 255}));
}

TEST(CropPicture, OutsideThePictureOpaqueBlack) {
  const auto picture = numbered(10, 10);
  // The crop begins at 8,-2 in a 10 by 10 picture: its rows 0 and 1 lie above the picture, and its
  // columns 2 and 3 lie right of it. Blue 0 marks the filling, since real pixels have blue 7.
  const auto crop = crop_picture(picture, 0, 0, 8, -2, 4, 4);
  EXPECT_EQ(at(crop, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));  // above the picture
  EXPECT_EQ(at(crop, 0, 2), (std::array<uint8_t, 4>{8, 0, 7, 255}));
  EXPECT_EQ(at(crop, 1, 3), (std::array<uint8_t, 4>{9, 1, 7, 255}));
  EXPECT_EQ(at(crop, 2, 3), (std::array<uint8_t, 4>{0, 0, 0, 255}));  // right of it
  // A crop that misses the picture completely still has the requested size and is filled the same
  // way.
  const auto away = crop_picture(picture, 0, 0, 1000, 1000, 2, 2);
  EXPECT_EQ(at(away, 1, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST(PortalScreenSource, RegionCaptureCropsThePictureOfTheChosenMonitor) {
  int pictures = 0;
  PortalScreenSource source(
      [] {
        return Result<std::vector<Monitor>>(
            std::vector<Monitor>{{"left", -50, 0, 50, 40, false}, {"main", 0, 0, 100, 40, true}});
      },
      [&]() -> Result<RgbaImage> {
        ++pictures;
        // One picture covers both monitors: 50 + 100 pixels wide, with its left edge at desktop x
        // -50.
        return numbered(150, 40);
      });
  auto captured = capture_region(source, Region{10, 5, 20, 10, 0});
  ASSERT_TRUE(captured.ok()) << captured.error();
  EXPECT_EQ(captured->monitor, 1u);
  EXPECT_EQ(captured->pictured, (DesktopRect{10, 5, 20, 10}));
  // A capture asks for the picture once; with a real portal, each request goes to the desktop.
  EXPECT_EQ(pictures, 1);

  // Decode through our own reader: the PNG holds the picture's pixels at desktop x + 50.
  gsize length = 0;
  // The length is returned separately because PNG data contains zero bytes and cannot be measured
  // as a string.
  guchar* bytes = g_base64_decode(captured->image.c_str(), &length);
  const std::string path = ::testing::TempDir() + "/portal-crop.png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  g_free(bytes);
  auto image = read_png_file(path);
  std::remove(path.c_str());
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, 20u);
  // Desktop x 10 lies 50 further right in the picture, so the first pixel is 60,5; the last is 60
  // + 19 = 79, 5 + 9 = 14.
  EXPECT_EQ(at(*image, 0, 0), (std::array<uint8_t, 4>{60, 5, 7, 255}));
  EXPECT_EQ(at(*image, 19, 9), (std::array<uint8_t, 4>{79, 14, 7, 255}));
}

TEST(PortalScreenSource, ARefusedPictureIsACaptureError) {
  PortalScreenSource source(
      [] {
        return Result<std::vector<Monitor>>(std::vector<Monitor>{{"", 0, 0, 100, 40, true}});
      },
      []() -> Result<RgbaImage> { return error("the desktop's screenshot portal: the request was refused"); });
  auto captured = capture_region_png(source, Region{0, 0, 0, 0, 0});
  ASSERT_FALSE(captured.ok());
  // The portal's own message is kept whole behind the capture's prefix.
  EXPECT_EQ(captured.error(), "screen capture failed: the desktop's screenshot portal: the request was refused");
}

TEST(PortalScreenSource, NoMonitorsIsTheUsualError) {
  PortalScreenSource source([] { return Result<std::vector<Monitor>>(std::vector<Monitor>{}); },
                            []() -> Result<RgbaImage> { return numbered(4, 4); });
  auto captured = capture_region_png(source, Region{0, 0, 0, 0, 0});
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error(), "no monitors available");
}

TEST(ReadPngFile, BrokenAndMissingFilesAreErrors) {
  EXPECT_FALSE(read_png_file("/nonexistent/picture.png").ok());
  const std::string path = ::testing::TempDir() + "/portal-broken.png";
  std::ofstream(path) << "not a png";
  EXPECT_FALSE(read_png_file(path).ok());
  std::remove(path.c_str());
}

// The file a portal names, in each form it may take: only this user's own regular file is
// read (and then removed); anything else is an error, and what lies there is left alone.
TEST(ReadPortalPicture, OnlyThisUsersOwnRegularFileIsReadAndRemoved) {
  const std::string folder = ::testing::TempDir() + "/portal-picture-" + std::to_string(::getpid());
  // Also fails if the folder already exists, so leftovers cannot influence the cases.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  auto png = encode_png(numbered(6, 4), PngOptions{});
  ASSERT_TRUE(png.ok());
  const auto write = [&](const std::string& path) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  };
  const std::string own = folder + "/own.png";
  write(own);
  auto read = read_portal_picture(own);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->width, 6u);
  EXPECT_EQ(at(*read, 5, 3), (std::array<uint8_t, 4>{5, 3, 7, 255}));
  // A non-zero result from access() means that the file is gone.
  EXPECT_NE(::access(own.c_str(), F_OK), 0) << "the picture was ours to remove";

  struct Case {
    const char* name;
    // Creates the object under test at the given path; "missing" creates nothing.
    std::function<void(const std::string&)> plant;
    std::string why;
  };
  const std::string target = folder + "/target.png";
  // A valid picture of this user's, so following the link would succeed; the refusal can only be
  // due to the link itself.
  write(target);
  const std::vector<Case> cases = {
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }, "is a symbolic link"},
      {"pipe", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
      {"folder", [&](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "is not a regular file"},
      {"other",
       [&](const std::string& p) {
         // The content is a valid picture, which leaves the owner as the only reason for refusal.
         write(p);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }
       },
       "belongs to another user"},
      {"missing", [](const std::string&) {}, "could not open the picture"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "other" && ::geteuid() != 0) continue;  // only root can give a file away
    const std::string path = folder + "/" + c.name + ".png";
    c.plant(path);
    auto got = read_portal_picture(path);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error(), ::testing::HasSubstr(c.why)) << c.name;
    EXPECT_THAT(got.error(), ::testing::HasSubstr(path)) << c.name;
    if (std::string(c.name) != "missing") {
      struct stat st {};
      // lstat looks at the link itself, where stat would report on its target.
      EXPECT_EQ(::lstat(path.c_str(), &st), 0) << c.name << " was left where it was";
    }
  }
  EXPECT_EQ(::access(target.c_str(), F_OK), 0) << "the link's target is untouched";
  std::filesystem::remove_all(folder);
}

TEST(PortalRequest, TheMainThreadNeverWaitsForTheDesktop) {
  // This thread owns the default context, as the main thread does while the loop runs.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  // The answer would have to be delivered by the context this thread owns, so waiting here could
  // never end; the call returns an error instead.
  auto picture = take_portal_screenshot();
  // Released before the fatal assertion, which would otherwise leave the test with the context
  // still owned.
  g_main_context_release(g_main_context_default());
  ASSERT_FALSE(picture.ok());
  EXPECT_EQ(picture.error(), "the desktop's screenshot portal: the main thread does not wait for it");
}

TEST(PortalWindows, AWaylandSessionListsNoWindowSoTheScreenFallbackRuns) {
  auto sources = make_portal_capture_sources([] { return Result<std::vector<Monitor>>(std::vector<Monitor>{}); });
  auto list = sources.windows->windows();
  // Having no windows is a success with an empty list, and the foreground window is 0; neither
  // call reports an error.
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  auto front = sources.windows->foreground_window();
  ASSERT_TRUE(front.ok());
  EXPECT_EQ(*front, 0u);
}

}  // namespace
}  // namespace nimra::capture
