#pragma once

// Desktop notifications as the shell's logic sees them. The framework attaches the D-Bus
// facility (notification_plugin.h), which puts one of these under the application's managed
// state; unit tests manage a fake instead.

#include <functional>
#include <string_view>

#include "common/result.h"

namespace nimra::fw {

class Notifier {
 public:
  virtual ~Notifier() = default;
  using Done = std::function<void(Result<void> outcome)>;
  // Shows one notification with this title and body, as plain text; never waits for the user.
  // Returns at once: `done` runs exactly once, on the main thread, when the service has
  // answered or failed to (possibly before notify returns). The error is the notification
  // service's own description. Main thread.
  virtual void notify(std::string_view title, std::string_view body, Done done) = 0;
};

}  // namespace nimra::fw
