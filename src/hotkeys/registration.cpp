/*
 * Matches the facility's answers to the hotkey table and turns them into log lines and a list of
 * action names, whether the answers come later or no facility exists.
 */
#include "hotkeys/registration.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log.h"
#include "hotkeys/global_shortcuts.h"
#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

namespace {

std::vector<std::string> log_outcomes(const std::vector<HotkeyBinding>& table,
                                      const std::vector<Result<void>>& outcomes) {
  std::vector<std::string> registered;
  for (size_t i = 0; i < table.size(); ++i) {
    // Outcomes pair with bindings by position; with five bindings and three outcomes, indices 3
    // and 4 fail with this error.
    const Result<void> outcome = i < outcomes.size() ? outcomes[i] : Result<void>(error("no answer for it"));
    if (outcome) {
      registered.push_back(table[i].action);
    } else {
      log_err(fmt::format("could not register the {} hotkey: {}", table[i].action, outcome.error()));
    }
  }
  if (registered.empty()) {
    log_err(fmt::format("{}", "no global hotkeys could be registered"));
  } else {
    log_out(fmt::format("hotkeys ready ({})", fmt::join(registered, ", ")));
  }
  return registered;
}

}  // namespace

void register_hotkeys(fw::AppHandle& app, std::function<void(std::vector<std::string>)> done) {
  const auto facility = app.state<GlobalShortcuts>();
  const auto table = hotkey_table();
  if (!facility) {
    // One failure per binding, so `done` still runs, with an empty list, before this function
    // returns.
    const std::vector<Result<void>> none(table.size(),
                                         Result<void>(error("the global-shortcut facility is not attached")));
    return done(log_outcomes(table, none));
  }
  // The callback holds its own table and `done`, since it may run after this function has
  // returned.
  facility->register_all(table, [table, done = std::move(done)](std::vector<Result<void>> outcomes) {
    done(log_outcomes(table, outcomes));
  });
}

}  // namespace nimra::hotkeys
