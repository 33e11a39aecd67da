/*
 * Exercises a worker pool through its two ways in: post queues one task for a worker, and
 * parallel_for runs a callback for each index and returns when the calls are done. The tests cover
 * nested use, exceptions on both paths, and the end of a pool that still has tasks queued. Results
 * come back through atomics and promises, and waits for a task's outcome stop after 20 seconds so
 * that a stuck one shows as a failed assertion.
 */
#include "common/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace nimra {
namespace {

TEST(ThreadPool, ParallelForRunsEveryIndexOnce) {
  for (size_t threads : {1u, 3u, 8u}) {
    ThreadPool pool(threads);
    // Covers no work at all, fewer indices than threads, and far more.
    for (size_t count : {0u, 1u, 2u, 7u, 100u, 1000u}) {
      std::vector<std::atomic<int>> hits(count);
      pool.parallel_for(count, [&](size_t i) { hits[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << "index " << i << " of " << count;
    }
  }
}

TEST(ThreadPool, ParallelForFromInsideItsOwnWorkersFinishes) {
  // Every worker waits on an inner parallel_for of the same pool: the callers do the work.
  ThreadPool pool(2);
  std::atomic<int> total{0};
  std::promise<void> a_done, b_done;
  auto job = [&](std::promise<void>& done) {
    // The two jobs add 50 each, which gives the 100 checked at the end.
    pool.parallel_for(50, [&](size_t) { total.fetch_add(1); });
    done.set_value();
  };
  ASSERT_TRUE(pool.post([&] { job(a_done); }));
  ASSERT_TRUE(pool.post([&] { job(b_done); }));
  auto fa = a_done.get_future(), fb = b_done.get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(total.load(), 100);
}

TEST(ThreadPool, ParallelForRethrowsOnTheCaller) {
  ThreadPool pool(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.parallel_for(20,
                                 [&](size_t i) {
                                   // Counted before the throw, so the failing index is among the
                                   // 20: the exception is held back until the other calls have
                                   // run.
                                   ran.fetch_add(1);
                                   if (i == 5) throw std::runtime_error("strip failed");
                                 }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 20) << "the other calls still ran to the end";
}

TEST(ThreadPool, ATaskThatThrowsDoesNotStopTheWorker) {
  // With a single worker, the second task can only run on the thread that the first one threw on.
  ThreadPool pool(1);
  std::promise<int> after;
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.post([&] { after.set_value(42); }));
  auto f = after.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
}

TEST(ThreadPool, QueuedTasksAreDestroyedUnrunWhenThePoolEnds) {
  std::atomic<int> ran{0}, destroyed{0};
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<bool> released{false};
  // The first task dropped by the pool's end lets the busy worker go, so nothing can run the
  // queued tasks before the pool has decided to drop them.
  struct Sentinel {
    std::atomic<int>* destroyed;
    std::atomic<bool>* released;
    std::promise<void>* release;
    ~Sentinel() {
      destroyed->fetch_add(1);
      // Only the first Sentinel opens the gate; a second set_value would throw, and out of a
      // destructor that ends the process.
      if (!released->exchange(true)) release->set_value();
    }
  };
  std::promise<void> started;
  {
    // The inner scope ends the pool before the counts are read, while the promise and atomics its
    // tasks use are still alive.
    ThreadPool pool(1);
    ASSERT_TRUE(pool.post([&, gate] {
      started.set_value();
      gate.wait();
    }));
    started.get_future().wait();  // the only worker is busy from here on
    for (int i = 0; i < 3; ++i) {
      // The local pointer goes at the end of each turn, so the Sentinel then lives exactly as long
      // as the queued task that holds it.
      auto s = std::shared_ptr<Sentinel>(new Sentinel{&destroyed, &released, &release});
      ASSERT_TRUE(pool.post([&ran, s] { ran.fetch_add(1); }));
    }
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed.load(), 3);
}

}  // namespace
}  // namespace nimra
