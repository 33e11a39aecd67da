/*
 * Checks the queue that broadcasts pass through on their way to the windows. add, which other
 * threads may call, only stores an event with its payload; deliver_pending then hands the stored
 * ones to the handler given at construction, oldest first. The tests record what the handler
 * receives and compare the order, including adds made from within a delivery. hand_first is tested
 * along with it, as the handler uses it to put one window at the front.
 */
#include "framework/broadcast_queue.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <thread>
#include <vector>

namespace nimra::fw {
namespace {

TEST(BroadcastQueue, HandsOutInTheOrderMadeAlsoWhenADeliveryAddsOne) {
  std::vector<std::string> seen;
  // The handler needs the queue it is itself an argument of, so it goes through this pointer,
  // which is set before the first delivery.
  BroadcastQueue* self = nullptr;
  BroadcastQueue queue(
      [&](const std::string& event, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind, const std::string&) {
        seen.push_back(event + "=" + *payload);
        if (*payload == "2") {
          // As a main-thread broadcast made while one is being handed out: it waits its turn.
          self->add("e", "4");
          // This nested call must not hand out "4" ahead of "3", which is still waiting; the
          // expected order below shows that.
          self->deliver_pending();
        }
      });
  self = &queue;
  queue.add("e", "1");
  queue.add("e", "2");
  queue.add("e", "3");
  queue.deliver_pending();
  EXPECT_EQ(seen, (std::vector<std::string>{"e=1", "e=2", "e=3", "e=4"}));
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(BroadcastQueue, AMainThreadBroadcastComesAfterThoseOtherThreadsMadeBeforeIt) {
  std::vector<std::string> seen;
  BroadcastQueue queue([&](const std::string&, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind,
                           const std::string&) { seen.push_back(*payload); });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) queue.add("w", std::to_string(i));
  });
  // After the join all 100 adds are complete, so the main thread's own add is certain to be the
  // last.
  worker.join();
  // The main thread's own broadcast hands out everything made before it, then itself, at once.
  queue.add("m", "main");
  queue.deliver_pending();
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], std::to_string(i));
  EXPECT_EQ(seen.back(), "main");
  // The main loop's turn for the worker's broadcasts then finds nothing left.
  queue.deliver_pending();
  EXPECT_EQ(seen.size(), 101u);
}

TEST(BroadcastQueue, OnePayloadIsSharedNotCopied) {
  std::vector<BroadcastQueue::Payload> seen;
  BroadcastQueue queue(
      [&](const std::string&, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind, const std::string&) {
        // Keeps two copies of the handle; both must point at the same 1 MiB text, which the
        // comparison of addresses below proves.
        seen.push_back(payload);
        seen.push_back(payload);
      });
  queue.add("e", std::string(1 << 20, 'x'));
  queue.deliver_pending();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].get(), seen[1].get());
}

TEST(BroadcastQueue, ABroadcastMadeForOneWindowFirstReachesItBeforeTheOthers) {
  // A minimal window: hand_first gets nothing but pointers to objects with a label().
  struct Page {
    std::string name;
    const std::string& label() const { return name; }
  };
  const std::vector<std::shared_ptr<Page>> pages{
      std::make_shared<Page>(Page{"chat"}), std::make_shared<Page>(Page{"dot"}), std::make_shared<Page>(Page{"panel"}),
      std::make_shared<Page>(Page{"dashboard"})};
  std::vector<std::string> seen;
  BroadcastQueue queue([&](const std::string& event, const BroadcastQueue::Payload&, BroadcastQueue::Kind,
                           const std::string& first_label) {
    // Starts from a fresh copy each time, so one broadcast's order does not carry over to the
    // next.
    auto order = pages;
    // Moves the named page to the front and leaves the others in their order: chat dot panel
    // dashboard with "panel" becomes panel chat dot dashboard.
    hand_first(order, first_label);
    std::string line = event + ":";
    for (const auto& page : order) line += " " + page->label();
    seen.push_back(line);
  });
  // All four are queued before any is delivered, so each must carry its own first window with it.
  queue.add("look", "{}", BroadcastQueue::Kind::State, "panel");
  queue.add("plain", "{}");
  queue.add("gone", "{}", BroadcastQueue::Kind::State, "overlay");  // no such window: the usual order
  queue.add("act", "{}", BroadcastQueue::Kind::Act, "dashboard");
  queue.deliver_pending();
  EXPECT_EQ(seen, (std::vector<std::string>{"look: panel chat dot dashboard", "plain: chat dot panel dashboard",
                                            "gone: chat dot panel dashboard", "act: dashboard chat dot panel"}));
}

}  // namespace
}  // namespace nimra::fw
