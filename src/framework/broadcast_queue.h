#pragma once

// The shell's broadcasts in the order they were made, from any thread. A broadcast made on
// the main thread is handed out at once, so the command that made it finds every page told
// before its next step (showing a window, closing the overlay); those that other threads made
// before it and that still wait for the main loop go first, so the order stays the order in
// which they were made. Broadcasts from other threads are handed out when the main loop gets
// to them.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nimra::fw {

class BroadcastQueue {
 public:
  // One payload, shared by every page that is handed it or keeps it.
  using Payload = std::shared_ptr<const std::string>;
  enum class Kind {
    State,              // kept for a page that starts later (AppHandle::emit_all)
    Act,                // done once (AppHandle::emit_act)
    ActForSubscribers,  // done once, by the pages subscribed when it is sent, or by none
  };
  // `first_label`: the window whose page is handed it before the others (none when empty).
  using Deliver =
      std::function<void(const std::string& event, const Payload& payload, Kind kind, const std::string& first_label)>;

  explicit BroadcastQueue(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Any thread: the broadcast waits for deliver_pending().
  void add(std::string event, std::string payload, Kind kind = Kind::State, std::string first_label = {});
  // Main thread: hands out every waiting broadcast, oldest first, those added meanwhile too.
  // A call made while one is handing out (from inside a delivery) leaves the rest to it.
  void deliver_pending();
  size_t pending() const;

 private:
  struct Broadcast {
    std::string event;
    Payload payload;
    Kind kind = Kind::State;
    std::string first_label;
  };

  Deliver deliver_;
  mutable std::mutex mutex_;
  std::deque<Broadcast> waiting_;
  bool delivering_ = false;  // main thread only
};

// The windows in the order a broadcast is handed to them: the one labelled `first_label` first,
// the others in their own order.
template <class WindowPtr>
void hand_first(std::vector<WindowPtr>& windows, std::string_view first_label) {
  if (first_label.empty()) return;
  std::stable_partition(windows.begin(), windows.end(), [&](const WindowPtr& w) { return w->label() == first_label; });
}

}  // namespace nimra::fw
