/*
 * Passes closures from posting threads to drain() through one deque. A single mutex guards the
 * deque, both flags and each waiter's `done`, so one condition variable serves all blocked
 * callers. Tasks and the wake callback run with it released, so a task may itself post.
 */
#include "framework/main_queue.h"

#include <exception>
#include <memory>
#include <string>

#include "common/log.h"

namespace nimra::fw {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)), main_thread_(std::this_thread::get_id()) {}

void MainQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(task));
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    }
  }
  if (wake && wake_) wake_();
}

bool MainQueue::run_sync(const std::function<void()>& task) {
  // Queuing here would block the very thread that has to drain.
  if (on_main_thread()) {
    task();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  post([this, waiter, &task] {
    // The caller is blocked until `done` is set, so `task` is still alive here.
    task();
    std::lock_guard lock(mutex_);
    waiter->done = true;
    done_cv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  // If post() dropped the task because the queue had closed, `closed_` ends this wait at once.
  done_cv_.wait(lock, [&] { return waiter->done || closed_; });
  return waiter->done;
}

size_t MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Emptied and re-armed under one lock, so a task posted during the batch triggers a fresh
    // wake.
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  size_t ran = 0;
  for (auto& task : batch) {
    // A task may close the queue; close() cannot reach this batch, so its remainder is dropped
    // here.
    if (closed()) break;
    try {
      task();
    } catch (const std::exception& e) {
      log_err(std::string("a main-thread task failed: ") + e.what());
    } catch (...) {
      log_err("a main-thread task failed");
    }
    ++ran;
  }
  return ran;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    done_cv_.notify_all();
  }
  // Dropped outside the lock: a closure's captures may post or log while being destroyed.
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace nimra::fw
