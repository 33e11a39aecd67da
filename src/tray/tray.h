#pragma once

#include "common/result.h"
#include "framework/app.h"

namespace nimra::tray {

// Puts up the tray icon with its menu for the rest of the run; the first failure is returned
// (the start-up routine logs it as "nimra: tray unavailable: {}").
Result<void> build_tray(fw::AppHandle& app);

}  // namespace nimra::tray
