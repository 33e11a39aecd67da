#include "state/dot_place_saver.h"

#include <exception>

namespace nimra::state {

// The file is found once: the thread (and the last write, from the destructor) never reaches
// back into an application that may already be going away.
DotPlaceSaver::DotPlaceSaver(fw::AppHandle& app, std::chrono::milliseconds interval)
    : DotPlaceSaver(
          [path = state_file_path(app)](const DotPosition& p) {
            return update_state_at(path, [&](NimraState& state) { state.dot_position = p; });
          },
          interval) {}

DotPlaceSaver::DotPlaceSaver(Writer writer, std::chrono::milliseconds interval)
    : writer_(std::move(writer)), interval_(interval), thread_([this] { work(); }) {}

DotPlaceSaver::~DotPlaceSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    urgent_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DotPlaceSaver::moved(const DotPosition& position, bool dragging) {
  {
    std::lock_guard lock(mutex_);
    pending_ = position;
    if (!dragging) urgent_ = true;
  }
  wake_.notify_all();
}

void DotPlaceSaver::drag_ended() {
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return;
    urgent_ = true;
  }
  wake_.notify_all();
}

void DotPlaceSaver::flush() {
  std::unique_lock lock(mutex_);
  if (!pending_ && !writing_) return;
  urgent_ = true;
  wake_.notify_all();
  written_.wait(lock, [&] { return !pending_ && !writing_; });
}

uint64_t DotPlaceSaver::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void DotPlaceSaver::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return pending_.has_value() || stopping_; });
    if (!pending_) return;  // stopping with nothing left to write
    // During a drag the newest place waits out the rest of the interval since the last write;
    // anything that arrives meanwhile replaces it.
    if (!urgent_ && last_write_) wake_.wait_until(lock, *last_write_ + interval_, [&] { return urgent_; });
    const DotPosition position = *pending_;
    pending_.reset();
    urgent_ = false;
    writing_ = true;
    last_write_ = std::chrono::steady_clock::now();
    lock.unlock();
    try {
      (void)writer_(position);
    } catch (const std::exception&) {
      // A failed save changes nothing and shows nothing, as before.
    } catch (...) {
    }
    lock.lock();
    writing_ = false;
    ++writes_;
    written_.notify_all();
  }
}

}  // namespace nimra::state
