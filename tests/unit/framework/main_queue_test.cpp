/*
 * Checks a task queue that other threads post to and one main thread drains. post() adds a task
 * and calls the wake callback, drain() runs what is waiting, and run_sync() posts and blocks until
 * its task has run or the queue is closed. Two tests use a real loop thread; the others own the
 * queue on the test thread and drain it by hand, which makes batches and closing easy to control.
 */
#include "framework/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace nimra::fw {
namespace {

// A stand-in main loop: a thread that drains whenever it is woken.
class Loop {
 public:
  // The callback uses the mutex and condition variable declared after the queue. That works
  // because nothing posts during construction and the thread starts in the body, when all members
  // exist.
  Loop() : queue([this] { wake(); }) {
    thread = std::thread([this] {
      // Binding comes before bound is set, so once the constructor returns on_main_thread()
      // already knows the loop thread.
      queue.bind_to_current_thread();
      bound = true;
      std::unique_lock lock(mutex);
      while (!stop) {
        // The woken flag remembers a wake that arrives while the loop is draining; a bare
        // notification would be lost then.
        cv.wait(lock, [&] { return woken || stop; });
        woken = false;
        // The lock is released while tasks run. A task that posts can call wake(), which takes
        // this same mutex, and would deadlock if it were still held.
        lock.unlock();
        queue.drain();
        lock.lock();
      }
    });
    while (!bound) std::this_thread::yield();
  }
  // The stop flag is set under the mutex so that the loop cannot miss it between testing its
  // condition and going to sleep. The join must finish before the members the thread uses are
  // destroyed.
  ~Loop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    cv.notify_all();
    thread.join();
  }
  void wake() {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    cv.notify_all();
  }

  MainQueue queue;
  std::thread thread;
  // Atomic because the constructor polls it without the mutex, unlike woken and stop, which are
  // read and written under it.
  std::atomic<bool> bound{false};
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
  bool stop = false;
};

TEST(MainQueue, TasksFromEachThreadRunInTheirOrderOnTheMainThread) {
  Loop loop;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);  // only touched on the loop thread
  std::atomic<int> off_main{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the thread runs.
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop.queue.post([&, t, i] {
          if (!loop.queue.on_main_thread()) ++off_main;
          seen[t].push_back(i);
        });
      }
    });
  }
  // Joining first ensures that all 2000 posts are queued ahead of the empty task below, whose
  // completion then makes seen ready to be read here.
  for (auto& p : posters) p.join();
  loop.queue.run_sync([] {});  // everything posted before has run
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(MainQueue, RunSyncWaitsForTheResultAndRunsInlineOnTheMainThread) {
  Loop loop;
  int value = 0;
  std::thread::id ran_on;
  EXPECT_TRUE(loop.queue.run_sync([&] {
    value = 42;
    ran_on = std::this_thread::get_id();
  }));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ran_on, loop.thread.get_id());
  // From the main thread itself it runs at once instead of waiting for itself.
  bool nested = false;
  // The outer call puts the lambda on the loop thread; the inner one is made from there and must
  // not queue, because the only thread that could run it would be waiting.
  loop.queue.run_sync([&] { loop.queue.run_sync([&] { nested = true; }); });
  EXPECT_TRUE(nested);
}

TEST(MainQueue, ClosingDropsPendingTasksAndReleasesEveryWaiter) {
  bool woken = false;
  MainQueue queue([&] { woken = true; });  // bound to this thread, never drained
  std::atomic<int> released{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (!queue.run_sync([&] { ++ran; })) ++released;
    });
  }
  // Gives the three waiters time to block. One that arrives later still finds the queue closed and
  // gets false, so the counts hold either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(woken);
  // Has to come before the joins: nobody drains this queue, so closing it is what lets the waiters
  // return.
  queue.close();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(ran.load(), 0);
  // After closing nothing is queued any more, and waiting returns at once.
  queue.post([&] { ++ran; });
  EXPECT_EQ(queue.drain(), 0u);
  std::thread late([&] { EXPECT_FALSE(queue.run_sync([&] { ++ran; })); });
  late.join();
  EXPECT_EQ(ran.load(), 0);
}

TEST(MainQueue, ATaskThatThrowsDoesNotStopTheOthers) {
  MainQueue queue([] {});
  std::vector<int> order;
  queue.post([&] { order.push_back(1); });
  queue.post([] { throw std::runtime_error("boom"); });
  queue.post([&] { order.push_back(3); });
  // The count covers tasks taken from the queue, including the one that threw.
  EXPECT_EQ(queue.drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(MainQueue, WakesOncePerBatch) {
  int wakes = 0;
  MainQueue queue([&] { ++wakes; });
  for (int i = 0; i < 10; ++i) queue.post([] {});
  // Only the first post into an idle queue wakes the loop; the other nine join the same batch.
  // Draining arms the wake again.
  EXPECT_EQ(wakes, 1);
  queue.drain();
  queue.post([] {});
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace nimra::fw
