#include "capture/still_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_screen.h"

namespace nimra::capture {
namespace {

// A desktop whose pictures come back when the test says so.
class LaterPicture : public AsyncPicture {
 public:
  // asked keeps each box for counting, while open holds just the callbacks not answered yet,
  // oldest first.
  std::vector<DesktopBox> asked;
  std::vector<PictureDone> open;
  void take(const DesktopBox& box, PictureDone done) override {
    asked.push_back(box);
    open.push_back(std::move(done));
  }
  void answer(Result<RgbaImage> picture) {
    // Needs at least one open request. The callback is moved out and its entry erased before it
    // runs, so it may call take again without disturbing the vector it came from.
    auto done = std::move(open.front());
    open.erase(open.begin());
    done(std::move(picture));
  }
};

// The red value marks a picture so a test can tell which one arrived; the other three channels are
// 255.
RgbaImage plain(uint32_t width, uint32_t height, uint8_t red) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = red;
    image.pixels[i + 1] = image.pixels[i + 2] = image.pixels[i + 3] = 255;
  }
  return image;
}

TEST(StillRequest, CallersWhileAPictureIsOnItsWayJoinItAndAreAnsweredInOrder) {
  testing::FakeScreenSource screen;
  screen.monitor_table = {{"A", 0, 0, 64, 48, true}};
  LaterPicture later;
  auto request = std::make_shared<StillRequest>();
  std::vector<std::string> answered;
  std::vector<std::shared_ptr<StillScreen>> stills;
  for (const char* who : {"chat", "dot", "panel", "dashboard"}) {
    // who is captured by value because the callbacks run after the loop, when the loop variable is
    // gone.
    request->take(screen, &later, [&, who](Result<std::shared_ptr<StillScreen>> still) {
      ASSERT_TRUE(still) << still.error();
      answered.push_back(who);
      stills.push_back(*still);
    });
  }
  EXPECT_TRUE(request->pending());
  EXPECT_TRUE(answered.empty()) << "nobody is answered before the picture comes";
  ASSERT_EQ(later.asked.size(), 1u) << "one picture for all four";
  EXPECT_EQ(later.asked[0], (DesktopBox{0, 0, 64, 48}));
  EXPECT_TRUE(screen.copies.empty()) << "the screen itself is not read";

  later.answer(plain(64, 48, 9));
  EXPECT_FALSE(request->pending());
  EXPECT_EQ(answered, (std::vector<std::string>{"chat", "dot", "panel", "dashboard"}));
  // Compares the pointers: all four callers hold the same StillScreen, not equal copies.
  for (const auto& still : stills) EXPECT_EQ(still, stills[0]);
  EXPECT_EQ(stills[0]->picture().pixels[0], 9);

  // A caller after the answer gets a picture of its own.
  request->take(screen, &later, [&](Result<std::shared_ptr<StillScreen>>) { answered.push_back("later"); });
  EXPECT_EQ(later.asked.size(), 2u);
  later.answer(plain(64, 48, 10));
  EXPECT_EQ(answered.back(), "later");
}

TEST(StillRequest, ARefusalReachesEveryWaitingCaller) {
  testing::FakeScreenSource screen;
  screen.monitor_table = {{"A", 0, 0, 8, 8, true}};
  LaterPicture later;
  auto request = std::make_shared<StillRequest>();
  std::vector<std::string> errors;
  for (int i = 0; i < 2; ++i) {
    // Both callers must see the same text, with the capture prefix put before the source's own
    // message once.
    request->take(screen, &later, [&](Result<std::shared_ptr<StillScreen>> still) { errors.push_back(still.error()); });
  }
  later.answer(error("the desktop's screenshot portal: the request was refused"));
  EXPECT_EQ(errors, (std::vector<std::string>(
                        2, "screen capture failed: the desktop's screenshot portal: the request was refused")));
}

TEST(StillRequest, WithoutADesktopToAskThePictureIsTakenAtOnce) {
  testing::FakeScreenSource screen;
  screen.monitor_table = {{"A", 0, 0, 8, 8, true}};
  auto request = std::make_shared<StillRequest>();
  bool answered = false;
  // The callback has to run inside this call, since answered is checked right after it with
  // nothing else to drive the request.
  request->take(screen, nullptr, [&](Result<std::shared_ptr<StillScreen>> still) {
    ASSERT_TRUE(still) << still.error();
    answered = true;
  });
  EXPECT_TRUE(answered);
  EXPECT_FALSE(request->pending());
  EXPECT_EQ(screen.copies.size(), 1u);
}

TEST(StillRequest, NoMonitorsIsAnsweredAtOnce) {
  testing::FakeScreenSource screen;
  LaterPicture later;
  auto request = std::make_shared<StillRequest>();
  std::string why;
  // The monitors are looked at before the desktop is asked, so with none there is no box to
  // request and asked stays empty.
  request->take(screen, &later, [&](Result<std::shared_ptr<StillScreen>> still) { why = still.error(); });
  EXPECT_EQ(why, "no monitors were reported by the platform");
  EXPECT_TRUE(later.asked.empty());
}

}  // namespace
}  // namespace nimra::capture
