#include "hotkeys/grab_matcher.h"

namespace nimra::hotkeys {

bool GrabMatcher::holds(unsigned keycode, unsigned modifiers) const {
  for (const auto& grab : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == modifiers) return true;
  }
  return false;
}

std::optional<ShortcutEvent> GrabMatcher::key_pressed(unsigned keycode, unsigned state) {
  if (auto it = down_.find(keycode); it != down_.end()) {
    return ShortcutEvent{it->second, ShortcutState::Pressed};  // auto-repeat of a held key
  }
  const unsigned modifiers = state & binding_mask_;
  for (const auto& grab : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == modifiers) {
      down_[keycode] = grab.shortcut;
      return ShortcutEvent{grab.shortcut, ShortcutState::Pressed};
    }
  }
  return std::nullopt;
}

std::optional<ShortcutEvent> GrabMatcher::key_released(unsigned keycode) {
  auto it = down_.find(keycode);
  if (it == down_.end()) return std::nullopt;
  ShortcutEvent event{std::move(it->second), ShortcutState::Released};
  down_.erase(it);
  return event;
}

}  // namespace nimra::hotkeys
