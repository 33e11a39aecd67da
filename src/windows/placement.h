#pragma once

// Where the quick-ask panel and the always-on dot go, and the dot switch. Physical pixels of
// the virtual desktop throughout; the monitors come from the ScreenSource that the application
// manages (app.state<capture::ScreenSource>()).

#include "common/result.h"
#include "framework/app.h"

namespace nimra::windows {

// Places the panel beside the dot (or in the desktop's bottom-right corner when the dot is
// off), then shows and focuses it.
void open_quick_panel(fw::AppHandle& app);

// Moves the dot to its saved place kept inside the desktop, or to the default corner place.
void place_dot(fw::AppHandle& app);

// Stores the switch, places and shows or hides the dot, broadcasts nimra://dot-enabled.
// Answers the outcome of saving the state file (the rest cannot fail).
Result<void> apply_dot_enabled(fw::AppHandle& app, bool enabled);

}  // namespace nimra::windows
