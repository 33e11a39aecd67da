#pragma once

// The assistant's backend on 127.0.0.1:8756: used as it is when something already listens
// there, otherwise started as a sidecar from beside the shell's executable, watched until its
// port opens, and stopped when the application exits. A backend the shell did not start is
// never stopped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/sidecar.h"
#include "common/result.h"
#include "framework/app.h"

namespace nimra::backend {

inline constexpr std::string_view kHost = "127.0.0.1";
inline constexpr uint16_t kPort = 8756;
inline constexpr std::string_view kSidecarProgram = "nimra-backend";
inline constexpr std::chrono::seconds kWatchDeadline{45};
inline constexpr std::chrono::milliseconds kWatchPause{250};
// A port that drops packets instead of refusing them must not hold up start-up.
inline constexpr std::chrono::milliseconds kConnectTimeout{1000};
// How long the exit waits for a killed sidecar, so a relaunch never finds it still dying.
inline constexpr std::chrono::milliseconds kStopWait{2000};

// "127.0.0.1:8756"
std::string backend_address();
// "--host", "127.0.0.1", "--port", "8756"
std::vector<std::string> sidecar_arguments();

// The managed holder of the sidecar this shell started. The lock is held only to put the
// child in or take it out, never while connecting, spawning, killing or logging.
class BackendProcess {
 public:
  void store(std::unique_ptr<SidecarChild> child);
  std::unique_ptr<SidecarChild> take();
  bool holds_child();

 private:
  std::mutex mutex_;
  std::unique_ptr<SidecarChild> child_;
};

// One TCP connect to each address the text names, closed at once; true when one connected
// within `timeout` (for all of them together).
bool can_connect(std::string_view address, std::chrono::milliseconds timeout);

// The watcher's clock, injectable so tests run the 45 s loop in no time.
class WatchClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WatchClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds pause) = 0;
};

// The watcher's body: tries `connect` at once and then after every failed try's pause until
// the deadline; a try that would begin at the deadline is not made. Writes one line.
void wait_for_backend(WatchClock& clock, const std::function<bool()>& connect);
// The same with the steady clock and the real connection test.
void wait_for_backend();

// What start_backend does to the world, replaceable for tests.
struct Launcher {
  std::function<bool()> probe;
  std::function<Result<std::filesystem::path>()> resolve;
  std::function<Result<std::unique_ptr<SidecarChild>>(const std::filesystem::path&, const std::vector<std::string>&)>
      spawn;
  // Runs the watcher on a thread of its own and does not wait for it.
  std::function<Result<void>(std::function<void()>)> start_watcher;
};
Launcher system_launcher();

// The first step of start-up. Never waits for the backend to become ready.
void start_backend(fw::AppHandle& app);
void start_backend(fw::AppHandle& app, const Launcher& launcher);

// The run-event handler: on Exit, stops the sidecar this shell started, if any.
void stop_backend_on_exit(fw::AppHandle& app, fw::RunEvent event);

}  // namespace nimra::backend
