#include "common/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace nimra {

ThreadPool::ThreadPool(size_t threads) {
  threads = std::max<size_t>(threads, 1);
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // Destroy the unrun tasks outside the lock: their destructors may answer someone.
  dropped.clear();
  for (auto& worker : workers_) worker.join();
}

bool ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::run_worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Tasks answer their own failures; one that throws anyway must not take the worker down.
    }
  }
}

namespace {

// Shared by the caller and the helper tasks of one parallel_for. Helpers that start after the
// caller has returned find no index left and never touch `body`.
struct ParallelRun {
  size_t count = 0;
  const std::function<void(size_t)>* body = nullptr;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  size_t done = 0;
  std::exception_ptr failure;

  // Claims and runs indices until none are left.
  void work() {
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      std::exception_ptr caught;
      try {
        (*body)(i);
      } catch (...) {
        caught = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (caught && !failure) failure = caught;
      if (++done == count) finished.notify_all();
    }
  }
};

}  // namespace

void ThreadPool::parallel_for(size_t count, const std::function<void(size_t)>& body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  auto run = std::make_shared<ParallelRun>();
  run->count = count;
  run->body = &body;
  const size_t helpers = std::min(count - 1, workers_.size());
  for (size_t i = 0; i < helpers; ++i) {
    if (!post([run] { run->work(); })) break;
  }
  run->work();
  std::unique_lock lock(run->mutex);
  run->finished.wait(lock, [&] { return run->done == run->count; });
  if (run->failure) std::rethrow_exception(run->failure);
}

ThreadPool& ThreadPool::compute() {
  // Never destroyed: a worker may still be inside a task while static destructors run at exit,
  // and joining there could wait on a thread that waits on the main loop.
  static ThreadPool* pool = [] {
    // More than 16 threads buys nothing for images of a few monitors.
    const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 16);
    return new ThreadPool(cores - 1);
  }();
  return *pool;
}

}  // namespace nimra
