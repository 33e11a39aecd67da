#pragma once

// Desktop notifications as the shell's logic sees them. The framework attaches the libnotify
// facility (notification_plugin.h), which puts one of these under the application's managed
// state; unit tests manage a fake instead.

#include <string_view>

#include "common/result.h"

namespace nimra::fw {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification with this title and body, as plain text; never waits for the user.
  // The error is the notification service's own description.
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
};

}  // namespace nimra::fw
