#pragma once

// The push-to-talk state machine of the panel hotkey, as a pure function of the state, the
// key's transition and the instant it was seen. The caller holds the lock and reads the clock.

#include <chrono>

#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

// Held at least this long, the release ends listening (the key was held to talk); a shorter
// tap leaves listening on hands-free.
inline constexpr std::chrono::milliseconds kHoldToTalk{400};
// In hands-free listening, a new press this long after the previous one stops listening; a
// quicker one is taken for a bounce.
inline constexpr std::chrono::milliseconds kRepressGap{200};

enum class VoiceOutcome { None, Start, Stop };

// `panel_listened`: at a release, whether the panel's page has been taking the voice events for
// at least a hold's time. When it has not (its page was still loading at the press), it could
// not listen to what was said, and a stop now would end a recording that is not there or too
// short to keep: the hold is taken as a tap, and the panel listens hands-free as soon as it
// can, until the next press.
VoiceOutcome push_to_talk_step(VoiceHotkeyState& state, ShortcutState key, Clock::time_point now,
                               bool panel_listened = true);

// What the voice_done command does: back to idle, keeping the press history, broadcasting
// nothing.
void finish_voice(VoiceHotkeyState& state);

}  // namespace nimra::hotkeys
