#include "capture/capture_failure.h"

#include "common/log.h"
#include "framework/notifications/notifier.h"

namespace nimra::capture {

void tell_capture_failed(fw::AppHandle& app, std::string_view title, const std::string& why) {
  auto notifier = app.state<fw::Notifier>();
  if (!notifier) return;  // no notification service: the failure stays where its caller puts it
  notifier->notify(title, why, [why](Result<void> shown) {
    if (!shown) log_err(why + " (and the notification of it failed: " + shown.error() + ")");
  });
}

}  // namespace nimra::capture
