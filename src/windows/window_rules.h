#pragma once

// Showing and hiding windows by label, and the rules attached to the windows' events at
// start-up (close requests, dot moves).

#include <string_view>

#include "framework/app.h"

namespace nimra::windows {

// Show, un-minimise, focus: each step tried, errors ignored; nothing when there is no window.
void show_window(fw::AppHandle& app, std::string_view label);
// Hide; errors ignored; nothing when there is no window.
void hide_window(fw::AppHandle& app, std::string_view label);

// Subscribes the rules to the windows that exist now: dot moved, panel and dashboard close
// (hide instead), chat close (hide while the dot is on, else exit 0), dot close (switch off).
// The dot's place is saved from a thread of its own (state::DotPlaceSaver, managed by the
// application once the rules are attached).
void attach_window_rules(fw::AppHandle& app);

// Waits until the dot's last place is on disk; the exit path calls it. Nothing without rules.
void flush_dot_place(fw::AppHandle& app);

}  // namespace nimra::windows
