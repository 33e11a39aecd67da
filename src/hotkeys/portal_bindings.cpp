/*
 * Translates the hotkey table into the strings PortalShortcuts sends and the returned ids into
 * per-binding results. The action name is the id in both directions, so the two must stay spelled
 * alike.
 */
#include "hotkeys/portal_bindings.h"

namespace nimra::hotkeys {

std::string portal_trigger(const Shortcut& shortcut) {
  const std::string& code = shortcut.code;
  std::string key;
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    // Keysym names of letters are lower case: "KeyS" gives "s", and Shift is told only by the
    // SHIFT+ prefix.
    key = std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  } else if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    key = code.substr(5);
  } else if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && code.find_first_not_of("0123456789", 1) == std::string::npos) {
    // The length test leaves one or two digits, so stoi can neither fail nor overflow; "F0" and
    // "F13" get here but leave the key empty.
    const int n = std::stoi(code.substr(1));
    if (n >= 1 && n <= 12) key = code;
  } else {
    static const std::map<std::string, std::string> named = {
        {"Space", "space"},     {"Escape", "Escape"},      {"Enter", "Return"},  {"Tab", "Tab"},
        {"Backspace", "BackSpace"}, {"Delete", "Delete"},  {"Insert", "Insert"}, {"Home", "Home"},
        {"End", "End"},         {"PageUp", "Prior"},       {"PageDown", "Next"}, {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"}, {"ArrowUp", "Up"},        {"ArrowDown", "Down"},
    };
    if (auto it = named.find(code); it != named.end()) key = it->second;
  }
  // Checked before the modifiers, so an unknown key never yields a bare "CTRL+"; shortcut_list
  // then omits preferred_trigger.
  if (key.empty()) return {};
  std::string text;
  if (shortcut.modifiers & kControl) text += "CTRL+";
  if (shortcut.modifiers & kAlt) text += "ALT+";
  if (shortcut.modifiers & kShift) text += "SHIFT+";
  if (shortcut.modifiers & kSuper) text += "LOGO+";
  return text + key;
}

std::string portal_description(const std::string& action) {
  static const std::map<std::string, std::string> texts = {
      {"panel", "Open Nimra's quick-ask panel; hold to talk"},
      {"capture", "Select a screen region for Nimra"},
      {"look", "Show Nimra the window you are working in"},
      {"dashboard", "Open the Nimra dashboard"},
      {"kill", "Stop Nimra's running task"},
  };
  if (auto it = texts.find(action); it != texts.end()) return it->second;
  return "Nimra: " + action;
}

// Outcome i belongs to binding i, which register_shortcut relies on when it looks results up by
// index. Ids in `bound` that match no binding are ignored.
std::vector<Result<void>> bind_outcomes(const std::vector<HotkeyBinding>& bindings, const std::set<std::string>& bound) {
  std::vector<Result<void>> outcomes;
  for (const auto& binding : bindings) {
    if (bound.count(binding.action)) {
      outcomes.emplace_back();
    } else {
      outcomes.emplace_back(error("the desktop did not bind " + describe_shortcut(binding.shortcut)));
    }
  }
  return outcomes;
}

}  // namespace nimra::hotkeys
