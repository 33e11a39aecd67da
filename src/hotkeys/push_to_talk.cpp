#include "hotkeys/push_to_talk.h"

namespace nimra::hotkeys {
namespace {

// A clock that reads earlier than the stored instant gives no usable difference; it counts as
// shorter than either threshold.
bool at_least(Clock::time_point now, Clock::time_point since, Clock::duration threshold) {
  if (now < since) return false;
  return now - since >= threshold;
}

void stop(VoiceHotkeyState& state) {
  state.active = false;
  state.pressed_at.reset();
}

}  // namespace

VoiceOutcome push_to_talk_step(VoiceHotkeyState& state, ShortcutState key, Clock::time_point now, bool panel_listened) {
  if (key == ShortcutState::Pressed) {
    if (!state.active) {
      // Listening ended (voice_done, or a re-press) while the key stayed down: what comes now is
      // the key repeating, and only a new press after a release may listen again.
      if (state.last_pressed_at && !state.released_since_press) return VoiceOutcome::None;
      state.active = true;
      state.released_since_press = false;
      state.pressed_at = now;
      state.last_pressed_at = now;
      return VoiceOutcome::Start;
    }
    if (!state.released_since_press) return VoiceOutcome::None;  // the key is held and repeats
    const Clock::time_point previous = state.last_pressed_at.value_or(now);
    state.last_pressed_at = now;
    state.released_since_press = false;
    if (at_least(now, previous, kRepressGap)) {
      stop(state);
      return VoiceOutcome::Stop;
    }
    return VoiceOutcome::None;  // a bounce
  }

  state.released_since_press = true;
  if (!state.active) return VoiceOutcome::None;
  if (!state.pressed_at) {
    stop(state);
    return VoiceOutcome::Stop;
  }
  if (at_least(now, *state.pressed_at, kHoldToTalk) && panel_listened) {
    stop(state);
    return VoiceOutcome::Stop;
  }
  return VoiceOutcome::None;  // a tap, or a hold the panel missed: listening goes on hands-free
}

void finish_voice(VoiceHotkeyState& state) {
  stop(state);
}

}  // namespace nimra::hotkeys
