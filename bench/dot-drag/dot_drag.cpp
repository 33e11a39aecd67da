// Saving the dot's place during a drag: the time the main thread spends on each step of a
// 200-step drag, and how many times the state file is written. The reference, measured in the
// same run, is what the dot-moved rule did before the saves left the main thread: one whole
// read-modify-write (temporary file, fsync, rename, fsync of the folder) per step.
//
//     build/bench/dot-drag/bench_dot_drag [--runs N] [--steps N] [--step-ms N] [--folder PATH]
//
// The state file goes to a fresh folder under --folder (default /tmp), which should be on the
// disk the user's configuration lives on: fsync costs what that disk costs.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.h"
#include "state/dot_place_saver.h"
#include "state/state_file.h"
#include "windows/window_rules.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace nimra;

struct Figures {
  std::vector<double> step_us;  // main-thread time of each step
  uint64_t writes = 0;
  double drag_ms = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

state::DotPosition step_place(int i) {
  return state::DotPosition{400 + i * 3, 300 + i * 2, 0, 0.0};
}

// Before: the rule wrote the file itself on every move.
Figures synchronous_drag(fw::AppHandle& app, int steps, std::chrono::milliseconds pause) {
  Figures f;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    const auto t = Clock::now();
    (void)state::persist_dot_position(app, step_place(i));
    f.step_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    ++f.writes;
    std::this_thread::sleep_for(pause);
  }
  f.drag_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return f;
}

// After: the window rules as the shell attaches them, fed the framework's drag events.
Figures rule_drag(testing::FakeApp& app, int steps, std::chrono::milliseconds pause) {
  Figures f;
  auto& dot = *app.windows.at("dot");
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    const auto p = step_place(i);
    fw::WindowEvent moved{fw::WindowEvent::Kind::Moved, {p.x, p.y}, {}, {}, true};
    const auto t = Clock::now();
    dot.deliver(moved);
    f.step_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    std::this_thread::sleep_for(pause);
  }
  const auto t = Clock::now();
  dot.deliver(fw::WindowEvent{fw::WindowEvent::Kind::DragEnded, {}, {}, {}});
  f.step_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  windows::flush_dot_place(app);
  f.drag_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  f.writes = app.state<state::DotPlaceSaver>()->writes();
  const auto stored = state::load_state(app).dot_position;
  if (stored != step_place(steps - 1)) std::fprintf(stderr, "bench_dot_drag: the last place was not stored\n");
  return f;
}

void report(const char* name, const std::vector<Figures>& runs) {
  std::vector<double> medians, p99s, maxes, writes, drags;
  for (const auto& r : runs) {
    medians.push_back(median(r.step_us));
    p99s.push_back(quantile(r.step_us, 0.99));
    maxes.push_back(*std::max_element(r.step_us.begin(), r.step_us.end()));
    writes.push_back(static_cast<double>(r.writes));
    drags.push_back(r.drag_ms);
  }
  std::printf("%-34s main thread per step: median %9.1f us, p99 %9.1f us, max %9.1f us; writes %4.0f; drag %6.0f ms\n",
              name, median(medians), median(p99s), median(maxes), median(writes), median(drags));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, steps = 200, step_ms = 8;
  std::string folder = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--steps")) steps = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--step-ms")) step_ms = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--folder")) folder = argv[i + 1];
  }
  std::string tmpl = folder + "/nimra-dot-drag-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);
  const auto pause = std::chrono::milliseconds(step_ms);

  std::vector<Figures> before, after;
  for (int r = 0; r < runs; ++r) {
    {
      auto app = testing::FakeApp::with_standard_windows();
      before.push_back(synchronous_drag(*app, steps, pause));
    }
    {
      auto app = testing::FakeApp::with_standard_windows();
      windows::attach_window_rules(*app);
      after.push_back(rule_drag(*app, steps, pause));
    }
  }
  std::printf("%d-step drag, a step every %d ms, %d runs (medians of the runs), state file in %s\n", steps, step_ms,
              runs, folder.c_str());
  report("write on every step (before)", before);
  report("coalesced off the main thread", after);
  std::filesystem::remove_all(tmpl);
  return 0;
}
