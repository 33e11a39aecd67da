#pragma once

// The dashboard window: brought to the front, optionally told which section to show first.

#include <optional>
#include <string>

#include "framework/app.h"

namespace nimra::windows {

void open_dashboard_window(fw::AppHandle& app, std::optional<std::string> route);

}  // namespace nimra::windows
