#pragma once

// The framework's own command families, present in every application: "event" (listen and
// unlisten for the page bridge) and "window" (native dragging of the calling window). Granted
// commands of these families that are not listed here are answered as unknown commands.

#include <memory>

#include "framework/plugin.h"

namespace nimra::fw {

class AppCore;

std::unique_ptr<Plugin> make_event_plugin(AppCore& app);
std::unique_ptr<Plugin> make_window_plugin(AppCore& app);

}  // namespace nimra::fw
