#include "framework/held_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimra::fw {
namespace {

constexpr int64_t kSecond = 1000 * 1000;

HeldEvents::Payload text(std::string value) {
  return std::make_shared<const std::string>(std::move(value));
}

std::vector<std::string> payloads(const std::vector<HeldEvents::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(*e.payload);
  return out;
}

TEST(HeldEvents, TheFirstSubscriptionToANameGetsItsEventsInOrderAndOnce) {
  HeldEvents held;
  held.keep("nimra://hotkey", text("\"panel\""), 0);
  held.keep("nimra://voice", text("\"start\""), 1);
  held.keep("nimra://hotkey", text("\"look\""), 2);
  EXPECT_EQ(payloads(held.first_subscription("nimra://hotkey", 3)),
            (std::vector<std::string>{"\"panel\"", "\"look\""}));
  EXPECT_TRUE(held.heard("nimra://hotkey"));
  EXPECT_FALSE(held.heard("nimra://voice"));
  // A second subscription to the same name is given nothing again.
  EXPECT_TRUE(held.first_subscription("nimra://hotkey", 4).empty());
  EXPECT_EQ(payloads(held.first_subscription("nimra://voice", 5)), (std::vector<std::string>{"\"start\""}));
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.bytes(), 0u);
}

// Push-to-talk asks how long the panel has been taking the voice events: since the first
// subscription of its current document, when what was kept for it was handed over.
TEST(HeldEvents, TellsSinceWhenTheDocumentHasHeardAName) {
  HeldEvents held;
  held.keep("nimra://voice", text("\"start\""), 0);
  EXPECT_EQ(held.heard_since("nimra://voice"), std::nullopt);
  held.first_subscription("nimra://voice", 7 * kSecond);
  held.first_subscription("nimra://voice", 9 * kSecond);  // a later one does not move it
  EXPECT_EQ(held.heard_since("nimra://voice"), 7 * kSecond);
  EXPECT_EQ(held.heard_since("nimra://hotkey"), std::nullopt);
  held.new_document(/*keep_pending=*/false);
  EXPECT_EQ(held.heard_since("nimra://voice"), std::nullopt);
}

TEST(HeldEvents, ANewDocumentStartsUnheardAndKeepsOnlyWhatCameWhileNoneHadStarted) {
  HeldEvents held;
  held.first_subscription("nimra://route", 0);
  held.keep("nimra://voice", text("\"start\""), 0);
  held.new_document(/*keep_pending=*/true);  // the page was still loading
  EXPECT_FALSE(held.heard("nimra://route"));
  EXPECT_EQ(held.size(), 1u);
  held.new_document(/*keep_pending=*/false);  // a started document went away
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.bytes(), 0u);
}

struct BoundCase {
  const char* what;
  HeldEvents::Limits limits;
  std::vector<std::pair<std::string, int64_t>> kept;  // payload, time
  int64_t asked_at;
  std::vector<std::string> handed;
};

class HeldEventsBound : public testing::TestWithParam<BoundCase> {};

TEST_P(HeldEventsBound, DropsTheOldestFirst) {
  const auto& c = GetParam();
  HeldEvents held(c.limits);
  for (const auto& [payload, at] : c.kept) held.keep("test://e", text(payload), at);
  size_t bytes = 0;
  for (const auto& e : c.handed) bytes += e.size();
  EXPECT_LE(held.size(), c.limits.count);
  EXPECT_LE(held.bytes(), c.limits.bytes);
  EXPECT_EQ(payloads(held.first_subscription("test://e", c.asked_at)), c.handed) << c.what;
  EXPECT_EQ(held.bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldEventsBound,
    testing::Values(
        BoundCase{"count", {3, 1000, 100 * kSecond}, {{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}}, 0, {"2", "3", "4"}},
        BoundCase{"bytes", {10, 8, 100 * kSecond}, {{"aaaa", 0}, {"bbb", 0}, {"cccc", 0}}, 0, {"bbb", "cccc"}},
        BoundCase{"one too large on its own is not kept",
                  {10, 8, 100 * kSecond},
                  {{"aaaa", 0}, {"123456789", 0}},
                  0,
                  {"aaaa"}},
        BoundCase{"age", {10, 1000, 2 * kSecond}, {{"old", 0}, {"new", 3 * kSecond}}, 4 * kSecond, {"new"}},
        BoundCase{"age when asked", {10, 1000, 2 * kSecond}, {{"a", 0}, {"b", 1 * kSecond}}, 2500000, {"b"}}));

TEST(HeldEvents, TheDefaultBoundHoldsAWholeDesktopPictureAndADozenSmallEvents) {
  HeldEvents held;
  // The base64 of a PNG no smaller than an uncompressed 3840x2160 RGBA picture.
  const size_t picture = (3840u * 2160u * 4u + 2) / 3 * 4;
  EXPECT_TRUE(held.keep("nimra://selection", text(std::string(picture, 'A')), 0));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(held.keep("nimra://hotkey", text("\"panel\""), i));
  EXPECT_EQ(held.first_subscription("nimra://selection", 20).size(), 1u);
  EXPECT_EQ(held.first_subscription("nimra://hotkey", 20).size(), 12u);
  EXPECT_FALSE(held.keep("nimra://look", text(std::string(HeldEvents::kDefaultLimits.bytes + 1, 'A')), 30));
}

}  // namespace
}  // namespace nimra::fw
