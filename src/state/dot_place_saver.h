#pragma once

// Saves the dot's place from a thread of its own. A drag moves the dot on every pointer step,
// and each save is a whole-file write with two fsyncs; done on the main thread that made the
// drag stutter. Moves during a drag are coalesced to at most one write per interval (the
// newest place wins); a move outside a drag, the end of a drag and a flush write at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/result.h"
#include "framework/app.h"
#include "state/state_file.h"

namespace nimra::state {

class DotPlaceSaver {
 public:
  using Writer = std::function<Result<void>(const DotPosition&)>;
  static constexpr std::chrono::milliseconds kDragInterval{100};

  // Writes the application's state file as persist_dot_position does, dropping the error like
  // the dot-moved rule always did.
  explicit DotPlaceSaver(fw::AppHandle& app, std::chrono::milliseconds interval = kDragInterval);
  // For tests and the benchmark: any writer.
  DotPlaceSaver(Writer writer, std::chrono::milliseconds interval);
  // Writes what is still pending, then stops the thread.
  ~DotPlaceSaver();
  DotPlaceSaver(const DotPlaceSaver&) = delete;
  DotPlaceSaver& operator=(const DotPlaceSaver&) = delete;

  // The dot is now at `position`; `dragging` while the user drags it. Never blocks on a write.
  void moved(const DotPosition& position, bool dragging);
  // The drag is over: the newest place is written now, without waiting for the interval.
  void drag_ended();
  // Waits until every place handed in so far is written (at exit).
  void flush();

  // How many writes were made; for tests and the benchmark.
  uint64_t writes() const;

 private:
  void work();

  Writer writer_;
  const std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::optional<DotPosition> pending_;
  bool urgent_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  uint64_t writes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
  std::thread thread_;  // last: started once everything above is ready
};

}  // namespace nimra::state
