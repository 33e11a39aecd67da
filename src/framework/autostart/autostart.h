#pragma once

// Launch at login as the shell's logic sees it: register, unregister, ask. The framework
// attaches the XDG facility (xdg_autostart.h), which puts one of these under the application's
// managed state; unit tests manage a fake instead.

#include "common/result.h"

namespace nimra::fw {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Errors are the system's own description of what failed.
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace nimra::fw
