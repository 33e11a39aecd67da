#include "framework/broadcast_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nimra::fw {
namespace {

TEST(BroadcastQueue, HandsOutInTheOrderMadeAlsoWhenADeliveryAddsOne) {
  std::vector<std::string> seen;
  BroadcastQueue* self = nullptr;
  BroadcastQueue queue([&](const std::string& event, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind) {
    seen.push_back(event + "=" + *payload);
    if (*payload == "2") {
      // As a main-thread broadcast made while one is being handed out: it waits its turn.
      self->add("e", "4");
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
  BroadcastQueue queue([&](const std::string&, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind) { seen.push_back(*payload); });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) queue.add("w", std::to_string(i));
  });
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
  BroadcastQueue queue([&](const std::string&, const BroadcastQueue::Payload& payload, BroadcastQueue::Kind) {
    seen.push_back(payload);
    seen.push_back(payload);
  });
  queue.add("e", std::string(1 << 20, 'x'));
  queue.deliver_pending();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].get(), seen[1].get());
}

}  // namespace
}  // namespace nimra::fw
