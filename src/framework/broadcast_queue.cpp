/*
 * Queues broadcasts under a mutex and delivers them one at a time in the order they were added.
 */
#include "framework/broadcast_queue.h"

#include <exception>

#include "common/log.h"

namespace nimra::fw {

void BroadcastQueue::add(std::string event, std::string payload, Kind kind, std::string first_label) {
  Broadcast broadcast{std::move(event), std::make_shared<const std::string>(std::move(payload)), kind,
                      std::move(first_label)};
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(broadcast));
}

void BroadcastQueue::deliver_pending() {
  // A nested call from within deliver_ returns at once, and the outer loop delivers what was added
  // meanwhile. The mutex does not cover this flag, so keep calls on one thread.
  if (delivering_) return;
  delivering_ = true;
  while (true) {
    Broadcast next;
    {
      // The lock ends before deliver_ runs, so a delivery may call add without a deadlock.
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) break;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // An escaping exception would leave delivering_ set and block all later deliveries.
    try {
      deliver_(next.event, next.payload, next.kind, next.first_label);
    } catch (const std::exception& e) {
      log_err("a broadcast of " + next.event + " failed: " + e.what());
    } catch (...) {
      log_err("a broadcast of " + next.event + " failed");
    }
  }
  delivering_ = false;
}

size_t BroadcastQueue::pending() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace nimra::fw
