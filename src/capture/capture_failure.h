#pragma once

// A capture or look that the user started with a hotkey or from the tray has no page to show
// its failure on: the hotkey's broadcast is answered by pages that only log it, and without a
// word the user takes the hotkey for broken. Such a failure is told once, as a desktop
// notification whose body is the failure's text.

#include <string>
#include <string_view>

#include "framework/app.h"

namespace nimra::capture {

inline constexpr std::string_view kCaptureFailedTitle = "Nimra could not capture the screen";
inline constexpr std::string_view kLookFailedTitle = "Nimra could not look at the screen";

// Main thread. A notification that cannot be shown is logged with the failure's text; without
// the notification facility nothing is told.
void tell_capture_failed(fw::AppHandle& app, std::string_view title, const std::string& why);

}  // namespace nimra::capture
