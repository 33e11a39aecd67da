#pragma once

// Test builds only: opens the updater's probe page (tests/pages/updater/) in a window of its
// own when NIMRA_TEST_UPDATER_PAGE names it, so an integration test can drive the update
// commands exactly as the web application calls them.

#include "framework/app.h"

namespace nimra::updater::testing {

void open_updater_probe(fw::AppHandle& app);

}  // namespace nimra::updater::testing
