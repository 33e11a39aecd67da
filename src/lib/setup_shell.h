#pragma once

// The start-up routine: the framework's setup hook, called once on the main thread when the
// configured windows exist. It gets a backend, restores the dot, shows the chat window, puts
// up the tray, registers the hotkeys and attaches the window rules, in that order. No step
// can stop the start: failures are logged or ignored and the next step runs. No step waits
// either: where the desktop must bind the hotkeys, its answer comes later, while the event
// loop runs with the window rules in place (a chat window closed meanwhile follows its
// rule, and a quit ends the process at once); the ready line is written once both are done.

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/app.h"

namespace nimra::shell {

// The steps that reach beyond the windows, replaceable so tests can see the order of effects.
struct SetupSteps {
  std::function<void(fw::AppHandle&)> start_backend;
  std::function<Result<void>(fw::AppHandle&)> build_tray;
  // Logs its own lines and calls `done` once, maybe before it returns, maybe later.
  std::function<void(fw::AppHandle&, std::function<void()> done)> register_hotkeys;
  // After a failed build_tray: keeps watching for a tray and builds it later (optional).
  std::function<void(fw::AppHandle&)> build_tray_later;
};

// The real thing: backend::start_backend, tray::build_tray, hotkeys::register_hotkeys.
void setup_shell(fw::AppHandle& app);
void setup_shell(fw::AppHandle& app, const SetupSteps& steps);

}  // namespace nimra::shell
