#pragma once

// Whether the window the user works in is one of this process's own windows in a given role,
// read on the capture module's own X connection. The look action asks it of the chat window:
// the toolkit's focus flag drops while a key grab is active (a global hotkey held down), while
// the window manager's active window and the X input focus stay where they are.

#include <cstdint>
#include <string_view>

#include "capture/screen_source.h"
#include "capture/window_source.h"

namespace nimra::capture {

// True when the foreground window of `windows` carries `process_id` as its _NET_WM_PID and
// `role` as its WM_WINDOW_ROLE (the framework gives each window its label as role). False when
// it does not, when it cannot be read, and when `screen` is not the X server's source (tests).
bool own_window_in_front(ScreenSource& screen, WindowSource& windows, int64_t process_id, std::string_view role);

}  // namespace nimra::capture
