// The start-up routine wired to the real backend, tray and hotkeys; kept apart from the
// routine itself so that its tests link without the toolkit.

#include "backend/backend_process.h"
#include "hotkeys/registration.h"
#include "lib/setup_shell.h"
#include "tray/tray.h"

namespace nimra::shell {

void setup_shell(fw::AppHandle& app) {
  static const SetupSteps steps{
      [](fw::AppHandle& a) { backend::start_backend(a); },
      [](fw::AppHandle& a) { return tray::build_tray(a); },
      [](fw::AppHandle& a, std::function<void()> done) {
        hotkeys::register_hotkeys(a, [done = std::move(done)](std::vector<std::string>) { done(); });
      },
      [](fw::AppHandle& a) { tray::build_tray_when_available(a); },
  };
  setup_shell(app, steps);
}

}  // namespace nimra::shell
