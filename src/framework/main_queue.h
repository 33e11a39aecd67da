#pragma once

// The one road onto the main thread. Any thread posts closures; the main thread runs them in
// the order they were posted (one queue for everything, so a broadcast posted after a window
// operation reaches the pages after it). A waiting caller is released when its task has run,
// or when the queue is closed at exit, so no thread stays blocked on a main loop that ended.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nimra::fw {

class MainQueue {
 public:
  // `wake` asks the main loop to call drain() soon; it is called from the posting thread,
  // at most once per batch.
  explicit MainQueue(std::function<void()> wake);

  // The thread that calls drain(). Set once, before other threads post.
  void bind_to_current_thread() { main_thread_ = std::this_thread::get_id(); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Any thread. Dropped once the queue is closed.
  void post(std::function<void()> task);
  // Any thread. On the main thread the task runs at once; elsewhere the caller waits until it
  // has run on the main thread. Answers false when the queue was closed before it ran.
  bool run_sync(const std::function<void()>& task);

  // Main thread: runs the tasks queued so far (not those they post). Answers how many ran.
  size_t drain();
  // Ends the queue: pending tasks are dropped without running and every waiter is released.
  void close();
  bool closed() const;

 private:
  struct Waiter {
    bool done = false;
  };

  std::function<void()> wake_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace nimra::fw
