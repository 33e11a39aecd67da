#include "hotkeys/grab_matcher.h"

#include <algorithm>

namespace nimra::hotkeys {
namespace {

// An X server under load fires its repeat timer late, and stamps the repeat with the moment it
// fired; a release lost to the desktop is followed by the user's next press seconds later.
constexpr uint32_t kLateRepeatMs = 500;

}  // namespace

uint32_t repeat_window_ms(const RepeatRate& rate) {
  return std::max(rate.delay_ms, rate.interval_ms) + kLateRepeatMs;
}

bool GrabMatcher::holds(unsigned keycode, unsigned modifiers) const {
  for (const auto& grab : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == modifiers) return true;
  }
  return false;
}

std::optional<ShortcutEvent> GrabMatcher::key_pressed(unsigned keycode, unsigned state, uint32_t time_ms) {
  if (auto it = down_.find(keycode); it != down_.end()) {
    it->second.last_seen_ms = time_ms;
    return ShortcutEvent{it->second.shortcut, ShortcutState::Pressed};  // auto-repeat of a held key
  }
  const unsigned modifiers = state & binding_mask_;
  for (const auto& grab : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == modifiers) {
      down_[keycode] = Down{grab.shortcut, time_ms};
      return ShortcutEvent{grab.shortcut, ShortcutState::Pressed};
    }
  }
  return std::nullopt;
}

std::optional<ShortcutEvent> GrabMatcher::key_released(unsigned keycode) {
  auto it = down_.find(keycode);
  if (it == down_.end()) return std::nullopt;
  ShortcutEvent event{std::move(it->second.shortcut), ShortcutState::Released};
  down_.erase(it);
  return event;
}

bool GrabMatcher::lapsed(unsigned keycode, uint32_t time_ms) const {
  auto it = down_.find(keycode);
  if (it == down_.end()) return false;
  // Unsigned: the server's millisecond clock wraps after 49 days.
  const uint32_t gap = time_ms - it->second.last_seen_ms;
  return gap > window_ms_;
}

std::optional<LapsedHold> GrabMatcher::take_lapsed_hold(unsigned keycode, uint32_t time_ms) {
  if (!lapsed(keycode, time_ms)) return std::nullopt;
  const uint32_t last_seen = down_.at(keycode).last_seen_ms;
  auto release = key_released(keycode);
  return LapsedHold{std::move(*release), last_seen};
}

std::vector<GrabMatcher::Timed> GrabMatcher::press(unsigned keycode, unsigned state, uint32_t time_ms) {
  std::vector<Timed> out;
  if (auto lapsed = take_lapsed_hold(keycode, time_ms))
    out.push_back({std::move(lapsed->release), lapsed->last_seen_ms});
  if (auto pressed = key_pressed(keycode, state, time_ms)) out.push_back({std::move(*pressed), time_ms});
  return out;
}

}  // namespace nimra::hotkeys
