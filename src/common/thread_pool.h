#pragma once

// A small fixed pool of worker threads. Two uses in the shell: the blocking pool on which the
// active-window capture runs (post), and the PNG encoder, which filters and compresses strips
// of an image side by side (parallel_for).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nimra {

class ThreadPool {
 public:
  // `threads` workers (at least one).
  explicit ThreadPool(size_t threads);
  // Stops taking tasks, drops the ones still queued (destroying them unrun) and joins.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  size_t size() const { return workers_.size(); }

  // Queues `task` for a worker. False when the pool has stopped; the task is then destroyed
  // unrun, so anything it owns (a responder guard, say) sees it was never run. An exception
  // that escapes a task ends there: the worker goes on with the next task.
  bool post(std::function<void()> task);

  // Runs body(0) ... body(count - 1), spread over the workers and the calling thread, and
  // returns when every call has returned. The calling thread takes indices too, so this makes
  // progress even when every worker is busy, also when called from a task of this same pool.
  // The first exception thrown by a body is rethrown here after all calls have finished.
  void parallel_for(size_t count, const std::function<void(size_t)>& body);

  // The process's pool for short compute work, one thread fewer than the machine has cores
  // (the caller of parallel_for is the last one). Lives until the process ends.
  static ThreadPool& compute();

 private:
  void run_worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace nimra
