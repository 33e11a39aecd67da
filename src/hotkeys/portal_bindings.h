#pragma once

// What the shell asks of a desktop's global-shortcut portal and how it reads the answer,
// without the bus: the trigger text of a combination, the description the desktop shows the
// user, and which combinations the desktop bound.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

// The combination in the freedesktop shortcut notation the portal takes as a preferred
// trigger: modifiers CTRL, ALT, SHIFT, LOGO, then the key's keysym name ("CTRL+SHIFT+space",
// "CTRL+ALT+l"). Empty for a key that has no name there.
std::string portal_trigger(const Shortcut& shortcut);

// What the desktop shows the user next to the combination, for each action.
std::string portal_description(const std::string& action);

// The outcome of each binding, in table order, after a BindShortcuts answer: `bound` holds the
// ids (action names) that the desktop reported back. A binding the desktop left out fails with
// "the desktop did not bind Ctrl+Alt+L".
std::vector<Result<void>> bind_outcomes(const std::vector<HotkeyBinding>& bindings, const std::set<std::string>& bound);

}  // namespace nimra::hotkeys
