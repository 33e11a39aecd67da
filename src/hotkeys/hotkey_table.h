#pragma once

// The five global hotkeys and the process-wide push-to-talk state of the panel hotkey.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nimra::hotkeys {

enum Modifier : unsigned { kControl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

// A key combination: a set of modifiers and one key named by its W3C UI Events code
// ("Space", "KeyS", "Escape").
struct Shortcut {
  unsigned modifiers = 0;
  std::string code;
  bool operator==(const Shortcut&) const = default;
};

struct HotkeyBinding {
  std::string action;  // panel, capture, look, dashboard, kill
  Shortcut shortcut;
};

// What the global-shortcut facility reports for a registered combination.
enum class ShortcutState { Pressed, Released };

// The five bindings, built anew on each call, in table order.
std::vector<HotkeyBinding> hotkey_table();

// The first binding whose combination is exactly `shortcut` (same modifier set, same key).
std::optional<HotkeyBinding> find_binding(const std::vector<HotkeyBinding>& table, const Shortcut& shortcut);

// "Ctrl+Shift+Space", "Ctrl+Alt+L": the combination as users read it in messages.
std::string describe_shortcut(const Shortcut& shortcut);

using Clock = std::chrono::steady_clock;

struct VoiceHotkeyState {
  std::optional<Clock::time_point> pressed_at;
  std::optional<Clock::time_point> last_pressed_at;
  bool active = false;
  bool released_since_press = false;
};

// Exclusive access to the one push-to-talk state, until the guard goes out of scope.
class VoiceStateGuard {
 public:
  VoiceHotkeyState& operator*() { return *state_; }
  VoiceHotkeyState* operator->() { return state_; }

 private:
  friend VoiceStateGuard lock_voice_state();
  VoiceStateGuard(std::unique_lock<std::mutex> lock, VoiceHotkeyState* state) : lock_(std::move(lock)), state_(state) {}
  std::unique_lock<std::mutex> lock_;
  VoiceHotkeyState* state_;
};
VoiceStateGuard lock_voice_state();

}  // namespace nimra::hotkeys
