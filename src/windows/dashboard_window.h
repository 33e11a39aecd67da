#pragma once

// The dashboard window: brought to the front, optionally told which section to show first.

#include <optional>
#include <string>

#include "framework/app.h"

namespace nimra::windows {

// Without a dashboard window nothing happens. With a route, nimra://route is broadcast first
// (its failure ignored); then the window is shown, un-minimised and focused.
void open_dashboard_window(fw::AppHandle& app, std::optional<std::string> route);

}  // namespace nimra::windows
