#include "tests/integration/updater/probe_hook.h"

#include <fmt/format.h>

#include <cstdlib>

#include "common/log.h"

namespace nimra::updater::testing {

void open_updater_probe(fw::AppHandle& app) {
  const char* page = std::getenv("NIMRA_TEST_UPDATER_PAGE");
  if (page == nullptr || *page == '\0') return;
  fw::WindowSpec spec;
  // A label of the permission table, and one that no predeclared window takes.
  spec.label = "overlay";
  spec.url = page;
  spec.width = 640;
  spec.height = 420;
  spec.focused = false;
  if (auto window = app.create_window(spec); !window) {
    log_err(fmt::format("updater probe: could not open {}: {}", page, window.error()));
  } else {
    log_out(fmt::format("updater probe: opened {}", page));
  }
}

}  // namespace nimra::updater::testing
