#pragma once

// The transparent region-selection overlay over the whole desktop, made on demand.

#include "common/result.h"
#include "framework/app.h"

namespace nimra::capture {

Result<void> open_selection_overlay(fw::AppHandle& app);

}  // namespace nimra::capture
