#include "framework/held_events.h"

namespace nimra::fw {
namespace {

size_t size_of(const HeldEvents::Payload& payload) {
  return payload ? payload->size() : 0;
}

}  // namespace

bool HeldEvents::keep(std::string name, Payload payload, int64_t now_us) {
  drop_expired(now_us);
  const size_t size = size_of(payload);
  if (size > limits_.bytes || limits_.count == 0) return false;
  while (!kept_.empty() && (kept_.size() >= limits_.count || bytes_ + size > limits_.bytes)) drop_front();
  bytes_ += size;
  kept_.push_back({std::move(name), std::move(payload), now_us});
  return true;
}

std::vector<HeldEvents::Event> HeldEvents::first_subscription(const std::string& name, int64_t now_us) {
  std::vector<Event> out;
  if (!heard_.emplace(name, now_us).second) return out;
  drop_expired(now_us);
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->name == name) {
      bytes_ -= size_of(it->payload);
      out.push_back(std::move(*it));
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void HeldEvents::new_document(bool keep_pending) {
  heard_.clear();
  if (!keep_pending) {
    kept_.clear();
    bytes_ = 0;
  }
}

void HeldEvents::clear() {
  heard_.clear();
  kept_.clear();
  bytes_ = 0;
}

void HeldEvents::drop_front() {
  bytes_ -= size_of(kept_.front().payload);
  kept_.pop_front();
}

void HeldEvents::drop_expired(int64_t now_us) {
  while (!kept_.empty() && now_us - kept_.front().kept_at_us > limits_.max_age_us) drop_front();
}

}  // namespace nimra::fw
