#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace nimra::hotkeys {

// The start-up step: registers the five bindings in table order with the global-shortcut
// facility, logging each failure and then the ready line (or the none-registered line) when
// the facility has its outcomes, then calls `done` with the action names that were
// registered. Nothing waits: a facility that asks the desktop answers later, on the main thread.
void register_hotkeys(fw::AppHandle& app, std::function<void(std::vector<std::string>)> done);

}  // namespace nimra::hotkeys
