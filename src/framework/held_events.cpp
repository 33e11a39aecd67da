/*
 * Runs a queue in which the front event alone decides what may leave: it is handed over, let go,
 * or holds back all behind it. The clock is the caller's, passed in as `now_us`. `bytes_` must
 * stay the sum of the kept payload sizes, so each removal adjusts it.
 */
#include "framework/held_events.h"

namespace nimra::fw {
namespace {

size_t size_of(const HeldEvents::Payload& payload) {
  return payload ? payload->size() : 0;
}

bool taken(const HeldEvents::Event& event) {
  return event.claim && *event.claim;
}

}  // namespace

bool HeldEvents::keep(std::string name, Payload payload, int64_t now_us, Claim claim) {
  drop_expired(now_us);
  if (started_) return false;
  const size_t size = size_of(payload);
  // Refused before the loop below, so an event that can never fit pushes no others out.
  if (size > limits_.bytes || limits_.count == 0) return false;
  while (!kept_.empty() && (kept_.size() >= limits_.count || bytes_ + size > limits_.bytes)) drop_front();
  bytes_ += size;
  kept_.push_back({std::move(name), std::move(payload), now_us, std::move(claim)});
  return true;
}

std::vector<HeldEvents::Event> HeldEvents::subscribed(const std::string& name, int64_t now_us) {
  // emplace leaves an existing entry alone, so a repeated subscription keeps the first time.
  heard_.emplace(name, now_us);
  return ready(now_us);
}

std::vector<HeldEvents::Event> HeldEvents::ready(int64_t now_us) {
  drop_expired(now_us);
  return hand_over(/*all=*/false);
}

std::vector<HeldEvents::Event> HeldEvents::start(int64_t now_us) {
  drop_expired(now_us);
  started_ = true;
  return hand_over(/*all=*/true);
}

std::vector<HeldEvents::Event> HeldEvents::hand_over(bool all) {
  std::vector<Event> out;
  while (!kept_.empty()) {
    Event& front = kept_.front();
    if (taken(front)) {
      drop_front();  // another page acted on it
      continue;
    }
    if (!heard(front.name)) {
      if (!all) break;  // waits for its subscription, and so does everything after it
      drop_front();     // the page has started without wanting it
      continue;
    }
    if (front.claim) *front.claim = true;
    // Subtracted before the move, which leaves the payload empty and its size 0.
    bytes_ -= size_of(front.payload);
    out.push_back(std::move(front));
    kept_.pop_front();
  }
  return out;
}

void HeldEvents::new_document(bool keep_pending) {
  heard_.clear();
  started_ = false;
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

// Looks only at the front, which is the oldest as long as `now_us` never goes back between calls.
// An event exactly at the age bound stays.
void HeldEvents::drop_expired(int64_t now_us) {
  while (!kept_.empty() && now_us - kept_.front().kept_at_us > limits_.max_age_us) drop_front();
}

std::optional<int64_t> HeldEvents::next_expiry_us() const {
  if (kept_.empty()) return std::nullopt;
  return kept_.front().kept_at_us + limits_.max_age_us;
}

}  // namespace nimra::fw
