/*
 * Checks the store that keeps events for a page until it is ready to hear them. Events go in with
 * a name, a payload and a time, and subscribing hands them over in the order sent, across names;
 * an older event whose name has no subscription holds back the later ones. Starting the page
 * releases what is left for subscribed names and lets the rest go, and nothing is kept after that
 * until a new document begins. Count, bytes and age bound the store. The caller passes in the
 * times, so the tests need no clock and no sleeping.
 */
#include "framework/held_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimra::fw {
namespace {

// Times and ages are in microseconds, so this is one second.
constexpr int64_t kSecond = 1000 * 1000;

// The string is const and shared, so one payload can be held in several places without copying its
// text.
HeldEvents::Payload text(std::string value) {
  return std::make_shared<const std::string>(std::move(value));
}

// Copies out the payloads alone, in the order handed over, so that they compare directly with a
// list of strings.
std::vector<std::string> payloads(const std::vector<HeldEvents::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(*e.payload);
  return out;
}

// Like payloads(), but keeps the name, for tests where the order across names matters. The form
// matches the name=payload strings of OrderCase.
std::vector<std::string> named(const std::vector<HeldEvents::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + "=" + *e.payload);
  return out;
}

TEST(HeldEvents, ASubscriptionGetsItsEventsInOrderAndOnce) {
  HeldEvents held;
  held.keep("nimra://hotkey", text("\"panel\""), 0);
  held.keep("nimra://hotkey", text("\"look\""), 2);
  // One call returns both events, the older first. They leave the store as they are handed over,
  // which is why size and bytes are zero further down.
  EXPECT_EQ(payloads(held.subscribed("nimra://hotkey", 3)), (std::vector<std::string>{"\"panel\"", "\"look\""}));
  EXPECT_TRUE(held.heard("nimra://hotkey"));
  EXPECT_FALSE(held.heard("nimra://voice"));
  // A second subscription to the same name is given nothing again.
  EXPECT_TRUE(held.subscribed("nimra://hotkey", 4).empty());
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.bytes(), 0u);
}

// A panel's voice subscription is made before its root's hotkey one; what was sent first still
// comes first, across names.
struct OrderCase {
  const char* what;
  std::vector<std::string> sent;        // name=payload, oldest first
  std::vector<std::string> subscribe;   // names, in the order the page subscribes
  std::vector<std::string> handed;      // name=payload, in the order handed over
  std::vector<std::string> at_start;    // handed over when the page says it has started
};

class HeldEventsOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(HeldEventsOrder, HandsOverInTheOrderSent) {
  const auto& c = GetParam();
  HeldEvents held;
  // Goes up by one for each step, so the times rise strictly in the order sent and span only a few
  // microseconds.
  int64_t t = 0;
  for (const auto& e : c.sent) {
    // Splits at the first '=', so a payload may contain more of them; each entry in sent must have
    // at least one.
    const auto eq = e.find('=');
    held.keep(e.substr(0, eq), text(e.substr(eq + 1)), ++t);
  }
  std::vector<std::string> handed;
  // The results of all subscriptions are joined into one list. It shows the overall order, not
  // which subscription released an event.
  for (const auto& name : c.subscribe) {
    for (auto& e : named(held.subscribed(name, ++t))) handed.push_back(e);
  }
  EXPECT_EQ(handed, c.handed) << c.what;
  // start() comes after the subscriptions because it ends the waiting: events with a subscribed
  // name come back, the others are dropped, and the store must then be empty.
  EXPECT_EQ(named(held.start(++t)), c.at_start) << c.what;
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.bytes(), 0u);
}

// In the first case subscribing to voice gives nothing, as the older hotkey event is still
// waiting; the hotkey subscription then releases both. In the second, route is never subscribed,
// so both voice events stay behind it until start() drops it and returns them. In the third,
// hotkey waits behind look=1, and subscribing to look frees all four.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldEventsOrder,
    testing::Values(
        OrderCase{"the hotkey before the voice, though the voice is subscribed first",
                  {"hotkey=panel", "voice=start"},
                  {"voice", "selection", "hotkey"},
                  {"hotkey=panel", "voice=start"},
                  {}},
        OrderCase{"one never subscribed holds the later ones until the page has started, then goes",
                  {"route=tasks", "voice=start", "voice=stop"},
                  {"voice", "hotkey"},
                  {},
                  {"voice=start", "voice=stop"}},
        OrderCase{"interleaved names",
                  {"look=1", "hotkey=a", "look=2", "hotkey=b"},
                  {"hotkey", "look"},
                  {"look=1", "hotkey=a", "look=2", "hotkey=b"},
                  {}}));

TEST(HeldEvents, NothingIsKeptOnceThePageHasStarted) {
  HeldEvents held;
  // The page has a subscription, but to another name, so the look event below still counts as
  // unheard when the page starts.
  held.subscribed("nimra://route", 0);
  EXPECT_TRUE(held.keep("nimra://look", text("1"), 1));
  EXPECT_TRUE(held.start(2).empty());  // never subscribed: let go
  EXPECT_EQ(held.size(), 0u);
  // keeps() answers without a payload what keep() would do for that name.
  EXPECT_FALSE(held.keeps("nimra://look"));
  EXPECT_FALSE(held.keep("nimra://look", text("2"), 3));
  EXPECT_EQ(held.size(), 0u);
  // A new document starts anew.
  held.new_document(/*keep_pending=*/false);
  EXPECT_TRUE(held.keeps("nimra://look"));
  EXPECT_TRUE(held.keep("nimra://look", text("3"), 4));
}

TEST(HeldEvents, AnActKeptByEveryStartingPageIsHandedOverByTheFirstAlone) {
  HeldEvents chat, dashboard, panel;
  // One flag shared by the copies in all three pages. The page that hands the event over sets it,
  // and the others then discard their copy.
  const auto claim = std::make_shared<bool>(false);
  for (auto* page : {&chat, &dashboard, &panel}) page->keep("nimra://hotkey", text("\"kill\""), 0, claim);
  // Sent after the hotkey event and therefore held behind it in this page, which makes the claim's
  // effect on ordering visible.
  panel.keep("nimra://voice", text("\"start\""), 1);
  EXPECT_EQ(payloads(chat.subscribed("nimra://hotkey", 2)), (std::vector<std::string>{"\"kill\""}));
  EXPECT_TRUE(*claim);
  // The claimed copy is not only withheld but removed, so it stops counting towards the size.
  EXPECT_TRUE(dashboard.subscribed("nimra://hotkey", 3).empty());
  EXPECT_EQ(dashboard.size(), 0u);
  // Taken by another page, it no longer holds up what came after it.
  EXPECT_EQ(payloads(panel.subscribed("nimra://voice", 4)), (std::vector<std::string>{"\"start\""}));
  EXPECT_EQ(panel.size(), 0u);
}

TEST(HeldEvents, TheAgeBoundSaysWhenTheOldestGoes) {
  // The limits are count, bytes and age, in that order: here 10 events, 1000 bytes and two
  // seconds.
  HeldEvents held({10, 1000, 2 * kSecond});
  EXPECT_FALSE(held.next_expiry_us());
  held.keep("a", text("1"), 1 * kSecond);
  held.keep("a", text("2"), 2 * kSecond);
  // The oldest event was kept at 1 s and may stay for 2 s, so it goes at 3 s. The drop below runs
  // one microsecond past that, and the next expiry moves to 2 s + 2 s = 4 s.
  EXPECT_EQ(held.next_expiry_us(), 3 * kSecond);
  held.drop_expired(3 * kSecond + 1);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(held.next_expiry_us(), 4 * kSecond);
  held.drop_expired(5 * kSecond);
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.bytes(), 0u);
  EXPECT_FALSE(held.next_expiry_us());
}

// Push-to-talk asks how long the panel has been taking the voice events: since the first
// subscription of its current document, when what was kept for it was handed over.
TEST(HeldEvents, TellsSinceWhenTheDocumentHasHeardAName) {
  HeldEvents held;
  held.keep("nimra://voice", text("\"start\""), 0);
  // No value until the page subscribes: keeping an event for a name does not count as hearing it.
  EXPECT_EQ(held.heard_since("nimra://voice"), std::nullopt);
  held.subscribed("nimra://voice", 7 * kSecond);
  held.subscribed("nimra://voice", 9 * kSecond);  // a later one does not move it
  EXPECT_EQ(held.heard_since("nimra://voice"), 7 * kSecond);
  EXPECT_EQ(held.heard_since("nimra://hotkey"), std::nullopt);
  held.new_document(/*keep_pending=*/false);
  EXPECT_EQ(held.heard_since("nimra://voice"), std::nullopt);
}

// Subscriptions belong to one document and are forgotten with it in either mode; keep_pending
// decides only about the waiting events.
TEST(HeldEvents, ANewDocumentStartsUnheardAndKeepsOnlyWhatCameWhileNoneHadStarted) {
  HeldEvents held;
  held.subscribed("nimra://route", 0);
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
  // The time passed to subscribed(), which matters for age because events can expire between the
  // last keep and this moment.
  int64_t asked_at;
  std::vector<std::string> handed;
};

class HeldEventsBound : public testing::TestWithParam<BoundCase> {};

TEST_P(HeldEventsBound, DropsTheOldestFirst) {
  const auto& c = GetParam();
  HeldEvents held(c.limits);
  // The return value is not checked, since one case offers an event that is refused; the handed
  // list shows the outcome.
  for (const auto& [payload, at] : c.kept) held.keep("test://e", text(payload), at);
  size_t bytes = 0;
  for (const auto& e : c.handed) bytes += e.size();
  // The bounds are checked before subscribing, as handing the events over empties the store.
  EXPECT_LE(held.size(), c.limits.count);
  EXPECT_LE(held.bytes(), c.limits.bytes);
  EXPECT_EQ(payloads(held.subscribed("test://e", c.asked_at)), c.handed) << c.what;
  EXPECT_EQ(held.bytes(), 0u);
}

// In the bytes case 4 + 3 = 7 fits within 8, but 4 more make 11, so "aaaa" goes and 7 remain. An
// event of 9 bytes could never fit, so it is refused and evicts nothing. In the last case the
// question comes at 2.5 s: "a" is 2.5 s old and past the limit of 2 s, while "b" is 1.5 s old and
// stays.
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
  // The picture has 3840 * 2160 * 4 = 33177600 bytes, and base64 turns each 3 into 4, giving
  // 44236800 characters. It is the oldest event, so it would be the first to go if the small ones
  // exceeded a bound.
  EXPECT_TRUE(held.keep("nimra://selection", text(std::string(picture, 'A')), 0));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(held.keep("nimra://hotkey", text("\"panel\""), i));
  EXPECT_EQ(held.subscribed("nimra://selection", 20).size(), 1u);
  EXPECT_EQ(held.subscribed("nimra://hotkey", 20).size(), 12u);
  // The store is empty by now, so the refusal is due to the size of this one event, a single byte
  // over the bound.
  EXPECT_FALSE(held.keep("nimra://look", text(std::string(HeldEvents::kDefaultLimits.bytes + 1, 'A')), 30));
}

}  // namespace
}  // namespace nimra::fw
