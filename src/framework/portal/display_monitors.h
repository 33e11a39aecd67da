#pragma once

// The toolkit's monitor list, in physical pixels of the virtual desktop. Inside a Wayland
// session it is the one place that knows the outputs as the windows see them.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.h"

namespace nimra::fw {

struct DisplayMonitor {
  std::string name;  // the connector or model, as the toolkit tells it; may be empty
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool primary = false;
};

// From any thread: the toolkit belongs to the main thread, so other threads wait for it there.
// Empty when there is no display.
std::vector<DisplayMonitor> display_monitors(AppHandle& app);

}  // namespace nimra::fw
