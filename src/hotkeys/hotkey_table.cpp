#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

std::vector<HotkeyBinding> hotkey_table() {
  return {
      {"panel", {kControl | kShift, "Space"}}, {"capture", {kControl | kShift, "KeyS"}},
      {"look", {kControl | kAlt, "KeyL"}},     {"dashboard", {kControl | kAlt, "KeyD"}},
      {"kill", {kControl | kShift, "Escape"}},
  };
}

std::optional<HotkeyBinding> find_binding(const std::vector<HotkeyBinding>& table, const Shortcut& shortcut) {
  for (const auto& binding : table) {
    if (binding.shortcut == shortcut) return binding;
  }
  return std::nullopt;
}

std::string describe_shortcut(const Shortcut& shortcut) {
  std::string text;
  const auto add = [&](std::string_view part) {
    if (!text.empty()) text += '+';
    text += part;
  };
  if (shortcut.modifiers & kControl) add("Ctrl");
  if (shortcut.modifiers & kAlt) add("Alt");
  if (shortcut.modifiers & kShift) add("Shift");
  if (shortcut.modifiers & kSuper) add("Super");
  std::string_view key = shortcut.code;
  // "KeyS" and "Digit1" read as "S" and "1"; named keys keep their name.
  if (key.size() == 4 && key.starts_with("Key")) key.remove_prefix(3);
  if (key.size() == 6 && key.starts_with("Digit")) key.remove_prefix(5);
  add(key);
  return text;
}

VoiceStateGuard lock_voice_state() {
  // One value for the whole process; releases and presses may arrive on different threads,
  // so every reader and writer comes through this lock.
  static std::mutex mutex;
  static VoiceHotkeyState state;
  return VoiceStateGuard(std::unique_lock<std::mutex>(mutex), &state);
}

}  // namespace nimra::hotkeys
