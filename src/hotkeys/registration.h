#pragma once

#include <string>
#include <vector>

#include "framework/app.h"

namespace nimra::hotkeys {

// The start-up step: registers the five bindings in table order with the global-shortcut
// facility, logging each failure and then the ready line (or the none-registered line).
// Answers the action names that were registered.
std::vector<std::string> register_hotkeys(fw::AppHandle& app);

}  // namespace nimra::hotkeys
