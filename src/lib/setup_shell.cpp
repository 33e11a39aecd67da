#include "lib/setup_shell.h"

#include <memory>

#include "common/log.h"
#include "state/state_file.h"
#include "windows/placement.h"
#include "windows/window_rules.h"

namespace nimra::shell {

void setup_shell(fw::AppHandle& app, const SetupSteps& steps) {
  // Returns after one probe, or once the sidecar and its watcher are started; never waits
  // for the backend to be ready.
  steps.start_backend(app);

  // The outlines their pages draw (the dot's 44 px circle in its 72 px window, the panel's
  // 12 px corners), so that a desktop without a compositing manager shows them, not black squares.
  if (auto dot = app.window("dot")) (void)dot->set_outline(14, 22);
  if (auto panel = app.window("panel")) (void)panel->set_outline(0, 12);

  // The dot before the chat window, so a dot that is on is already in place when chat shows.
  const bool dot_on = state::load_state(app).dot_enabled;
  if (auto dot = app.window("dot")) {
    if (dot_on) {
      windows::place_dot(app);
      (void)dot->show();
    } else {
      (void)dot->hide();
    }
  }

  windows::show_window(app, "chat");

  if (auto tray = steps.build_tray(app); !tray) {
    log_err("tray unavailable: " + tray.error());
    // A panel started at the same time as the shell may simply not be up yet.
    if (steps.build_tray_later) steps.build_tray_later(app);
  }

  // The routine is done when the hotkeys have their outcomes and the rules are attached.
  auto steps_left = std::make_shared<int>(2);
  auto step_done = [steps_left] {
    if (--*steps_left == 0) log_out("desktop shell ready");
  };
  steps.register_hotkeys(app, step_done);

  // Attached in the same turn of the event loop as the hotkeys' request: nothing the user
  // does can come before them.
  windows::attach_window_rules(app);
  step_done();
}

}  // namespace nimra::shell
