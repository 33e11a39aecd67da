#pragma once

#include "common/result.h"
#include "framework/app.h"

namespace nimra::tray {

// Puts up the tray icon with its menu for the rest of the run; the first failure is returned
// (the start-up routine logs it as "nimra: tray unavailable: {}").
Result<void> build_tray(fw::AppHandle& app);

// After build_tray failed: watches for a status notifier host and for an XEmbed system tray,
// and builds the tray once one of them appears, with the progress line "nimra: tray ready: …".
// Main thread.
void build_tray_when_available(fw::AppHandle& app);

}  // namespace nimra::tray
