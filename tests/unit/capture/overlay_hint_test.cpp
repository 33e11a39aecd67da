/*
 * Checks the hint pill's picture that is kept in a file from one start to the next. The file is
 * one JSON head line followed by raw pixel bytes, and read_kept_hint() refuses it when the head is
 * incomplete or does not fit the pixels. OverlayHints puts a store on top: what one object keeps,
 * a later one on the same path finds, but only for the same overlay size and scale. sample() is
 * the hint that the file tests share.
 */
#include "capture/overlay_hint.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace nimra::capture {
namespace {

KeptHint sample() {
  KeptHint hint;
  hint.key = R"(["Drag to select a region · Esc to cancel","13px Manrope",1])";
  hint.box_width = 1920;
  hint.box_height = 1080;
  hint.scale = 2;
  // The refusal cases below replace these very numbers in the written head, so a change here has
  // to be made there too.
  hint.patch = {830, 17, 3, 2, {}};
  // The 24 bytes run 0, 10, 20 up to 230, all different, so a shifted or swapped byte shows. The
  // second one, 10, is also a newline, so a reader must split at the first newline only.
  for (int i = 0; i < 3 * 2 * 4; ++i) hint.patch.argb.push_back(static_cast<uint8_t>(i * 10));
  return hint;
}

TEST(KeptHint, WrittenAndReadBackTheSame) {
  const KeptHint hint = sample();
  auto read = read_kept_hint(write_kept_hint(hint));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, hint.key);
  EXPECT_EQ(read->box_width, 1920u);
  EXPECT_EQ(read->box_height, 1080u);
  EXPECT_EQ(read->scale, 2);
  EXPECT_EQ(read->patch.x, 830);
  EXPECT_EQ(read->patch.y, 17);
  EXPECT_EQ(read->patch.width, 3u);
  EXPECT_EQ(read->patch.height, 2u);
  EXPECT_EQ(read->patch.argb, hint.patch.argb);
}

TEST(KeptHint, AFileThatIsNotOneIsRefused) {
  const std::string good = write_kept_hint(sample());
  const std::string head = good.substr(0, good.find('\n'));
  const std::string pixels = good.substr(good.find('\n') + 1);
  auto with_head = [&](const std::string& replaced) { return replaced + "\n" + pixels; };
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string h = head;
    // If the text is not found, replace() throws, so a change in how the head is written fails the
    // test instead of leaving the case unedited.
    h.replace(h.find(from), from.size(), to);
    return with_head(h);
  };
  // Each case spoils one thing. For "outside its overlay", 1918 + 3 = 1921 goes past the width of
  // 1920.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no head line", pixels},
      {"a head that is not JSON", with_head("{not json")},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a pixel too many", good + "x"},
      {"no key", edit(R"("key":)", R"("kee":)")},
      {"outside its overlay", edit(R"("x":830)", R"("x":1918)")},
      {"left of its overlay", edit(R"("x":830)", R"("x":-1)")},
      {"no scale", edit(R"("scale":2)", R"("scale":0)")},
      {"no size", edit(R"("width":3)", R"("width":0)")},
      {"a negative size", edit(R"("width":3)", R"("width":-3)")},
      {"far too large for a pill", edit(R"("height":2)", R"("height":100000)")},
      {"an overlay size that is not two numbers", edit(R"("box":[1920,1080])", R"("box":[1920])")},
  };
  // The unedited bytes are accepted, so the refusals that follow are due to the edits.
  ASSERT_TRUE(read_kept_hint(good));
  for (const auto& c : cases) EXPECT_FALSE(read_kept_hint(c.bytes)) << c.what;
}

TEST(KeptHint, OnlyAPictureOfThePillAloneCounts) {
  auto picture = [](std::initializer_list<std::pair<int, int>> drawn) {
    fw::BackdropPatch p{0, 0, 4, 3, std::vector<uint8_t>(4 * 3 * 4, 0)};
    // Sets the last of the pixel's four bytes, its alpha: for (3, 2) that is (2 * 4 + 3) * 4 + 3 =
    // 47, the end of the 48 bytes.
    for (auto [x, y] : drawn) p.argb[(y * 4 + x) * 4 + 3] = 0xff;
    return p;
  };
  EXPECT_TRUE(is_lone_pill(picture({{1, 1}, {2, 1}})));
  EXPECT_FALSE(is_lone_pill(picture({})));                 // nothing drawn
  EXPECT_FALSE(is_lone_pill(picture({{1, 1}, {0, 0}})));   // a corner covered
  EXPECT_FALSE(is_lone_pill(picture({{1, 1}, {3, 2}})));
  EXPECT_FALSE(is_lone_pill(fw::BackdropPatch{0, 0, 4, 3, std::vector<uint8_t>(7, 0)}));  // wrong size
}

TEST(OverlayHints, KeptInItsFileForTheNextStartAndOnlyForOneOverlaySizeAndScale) {
  // An array and not a pointer to a literal, because mkdtemp() writes the name it chose over the
  // X's.
  char dir[] = "/tmp/nimra-hint-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::filesystem::path file = std::filesystem::path(dir) / "overlay-hint";
  {
    // This object is gone before the next one is made, so the file alone can carry the hint over.
    OverlayHints hints(file);
    EXPECT_EQ(hints.for_box(1920, 1080, 2), nullptr);
    EXPECT_EQ(hints.key(), std::nullopt);
    hints.keep(sample());
    ASSERT_NE(hints.for_box(1920, 1080, 2), nullptr);
  }
  OverlayHints next(file);
  // The key can be read without naming a box, while for_box() wants width, height and scale all to
  // match.
  EXPECT_EQ(next.key(), sample().key);
  EXPECT_EQ(next.for_box(2560, 1440, 2), nullptr);
  EXPECT_EQ(next.for_box(1920, 1080, 1), nullptr);
  ASSERT_NE(next.for_box(1920, 1080, 2), nullptr);
  EXPECT_EQ(next.for_box(1920, 1080, 2)->patch.argb, sample().patch.argb);
  // A damaged file is not used.
  {
    // Valid JSON, but with none of the fields a hint needs.
    std::ofstream(file, std::ios::trunc) << "{}\n";
  }
  OverlayHints damaged(file);
  EXPECT_EQ(damaged.for_box(1920, 1080, 2), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nimra::capture
