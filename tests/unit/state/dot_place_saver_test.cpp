#include "state/dot_place_saver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_app.h"
#include "state/state_file.h"
#include "temp_config_home.h"

namespace nimra::state {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records what was written and when.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, DotPosition>> writes;

  DotPlaceSaver::Writer writer() {
    return [this](const DotPosition& p) -> Result<void> {
      std::lock_guard lock(mutex);
      writes.emplace_back(Clock::now(), p);
      return {};
    };
  }
  std::vector<std::pair<Clock::time_point, DotPosition>> seen() {
    std::lock_guard lock(mutex);
    return writes;
  }
  // Waits (generously: the suite also runs on loaded machines) until `p` was the last write.
  bool wait_for_last(const DotPosition& p, std::chrono::milliseconds limit = 5000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mutex);
        if (!writes.empty() && writes.back().second == p) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
};

DotPosition at(int i) {
  return DotPosition{i, 1000 - i, 0, 0.0};
}

TEST(DotPlaceSaver, ADragWritesAtMostOncePerIntervalAndEndsOnItsLastPlace) {
  Recorder recorder;
  DotPlaceSaver saver(recorder.writer(), DotPlaceSaver::kDragInterval);
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    saver.moved(at(i), true);
    std::this_thread::sleep_for(4ms);
  }
  saver.drag_ended();
  ASSERT_TRUE(recorder.wait_for_last(at(199)));
  const auto elapsed = Clock::now() - start;

  const auto writes = recorder.seen();
  // The first step is written at once, then at most one write per interval, then the end.
  const auto most = static_cast<size_t>(elapsed / DotPlaceSaver::kDragInterval) + 2;
  EXPECT_GE(writes.size(), 2u);
  EXPECT_LE(writes.size(), most);
  EXPECT_LT(writes.size(), 200u / 4);
  // Every write but the one that ends the drag keeps the interval from the one before.
  for (size_t i = 1; i + 1 < writes.size(); ++i) {
    EXPECT_GE(writes[i].first - writes[i - 1].first, 90ms) << "write " << i;
  }
  EXPECT_EQ(saver.writes(), writes.size());
}

TEST(DotPlaceSaver, TheEndOfADragAndAMoveOutsideOneAreWrittenAtOnce) {
  // An interval far longer than the waits below: only "at once" can pass.
  Recorder recorder;
  DotPlaceSaver saver(recorder.writer(), std::chrono::hours(1));
  saver.moved(at(1), true);  // nothing written yet: at once
  ASSERT_TRUE(recorder.wait_for_last(at(1)));
  saver.moved(at(2), true);
  saver.moved(at(3), true);  // coalesced with 2, waits for the interval
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.seen().size(), 1u);
  saver.drag_ended();
  ASSERT_TRUE(recorder.wait_for_last(at(3)));
  EXPECT_EQ(recorder.seen().size(), 2u);  // 2 was never written on its own

  saver.moved(at(4), false);  // placed by the shell, or the last configure after the release
  ASSERT_TRUE(recorder.wait_for_last(at(4)));
  saver.drag_ended();  // nothing pending: no write
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorder.seen().size(), 3u);
}

TEST(DotPlaceSaver, FlushAndDestructionWriteWhatIsPending) {
  Recorder recorder;
  {
    DotPlaceSaver saver(recorder.writer(), std::chrono::hours(1));
    saver.moved(at(1), true);
    ASSERT_TRUE(recorder.wait_for_last(at(1)));
    saver.moved(at(2), true);
    saver.flush();  // returns once written
    ASSERT_FALSE(recorder.seen().empty());
    EXPECT_EQ(recorder.seen().back().second, at(2));
    saver.flush();  // nothing pending: returns at once
    saver.moved(at(3), true);
  }
  ASSERT_FALSE(recorder.seen().empty());
  EXPECT_EQ(recorder.seen().back().second, at(3));
  EXPECT_EQ(recorder.seen().size(), 3u);
}

TEST(DotPlaceSaver, MovesNeverWaitForASlowWrite) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  DotPosition last{};
  std::mutex last_mutex;
  {
    DotPlaceSaver saver(
        [&](const DotPosition& p) -> Result<void> {
          if (calls++ == 0) released.wait();  // the disk hangs on the first write
          std::lock_guard lock(last_mutex);
          last = p;
          return {};
        },
        DotPlaceSaver::kDragInterval);
    saver.moved(at(0), true);
    while (calls.load() == 0) std::this_thread::sleep_for(1ms);
    // While the write hangs, the steps still return (a blocked step would hang this test).
    for (int i = 1; i <= 100; ++i) saver.moved(at(i), true);
    release.set_value();
    saver.drag_ended();
    saver.flush();
  }
  EXPECT_EQ(calls.load(), 2);  // the hung one and the newest
  EXPECT_EQ(last, at(100));
}

TEST(DotPlaceSaver, TheFileIsNeverTornAndKeepsTheSwitchWrittenMeanwhile) {
  testing::TempConfigHome home;
  auto app = testing::FakeApp::with_standard_windows();
  home.write_state(format_state({DotPosition{1, 2, 0, 0.0}, true}));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (auto bytes = home.read_state()) {
        ++reads;
        if (!parse_state(*bytes)) ++torn;
      }
    }
  });
  {
    DotPlaceSaver saver(*app, 5ms);
    for (int i = 0; i < 200; ++i) {
      saver.moved(at(i), true);
      // The switch, written on the main thread while the saver's thread writes places: neither
      // may carry back what it read before the other's write.
      if (i % 20 == 0) {
        ASSERT_TRUE(update_state(*app, [&](NimraState& s) { s.dot_enabled = (i / 20) % 2 == 0; }));
      }
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(update_state(*app, [&](NimraState& s) { s.dot_enabled = true; }));
    saver.drag_ended();
    saver.flush();
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(load_state(*app), (NimraState{at(199), true}));
  EXPECT_EQ(home.read_state(), format_state({at(199), true}));
}

}  // namespace
}  // namespace nimra::state
