#include "hotkeys/registration.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.h"
#include "hotkeys/global_shortcuts.h"
#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

std::vector<std::string> register_hotkeys(fw::AppHandle& app) {
  const auto facility = app.state<GlobalShortcuts>();
  std::vector<std::string> registered;
  const auto table = hotkey_table();
  if (facility) facility->prepare(table);
  for (const auto& binding : table) {
    const Result<void> outcome = facility ? facility->register_shortcut(binding.shortcut)
                                          : Result<void>(error("the global-shortcut facility is not attached"));
    if (outcome) {
      registered.push_back(binding.action);
    } else {
      log_err(fmt::format("could not register the {} hotkey: {}", binding.action, outcome.error()));
    }
  }
  if (registered.empty()) {
    log_err(fmt::format("{}", "no global hotkeys could be registered"));
  } else {
    log_out(fmt::format("hotkeys ready ({})", fmt::join(registered, ", ")));
  }
  return registered;
}

}  // namespace nimra::hotkeys
