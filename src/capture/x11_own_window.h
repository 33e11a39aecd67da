#pragma once

// Whether a window of the X server is one of this process's own windows in a given role, read
// on the capture module's own connection. The look action asks it of the window the user works
// in: the toolkit's focus flag drops while a key grab is active (a global hotkey held down),
// while the window manager's active window and the X input focus stay where they are.

#include <cstdint>
#include <string_view>

#include "capture/x11_screen.h"
#include "common/result.h"

namespace nimra::capture {

// True when `window` (an id as WindowSource answers them) carries `process_id` as its
// _NET_WM_PID and `role` as its WM_WINDOW_ROLE (the framework gives each window its label as
// role). A window that has gone away is an error; missing properties answer false.
Result<bool> is_own_window_in_role(X11ScreenSource& screen, uint64_t window, int64_t process_id, std::string_view role);

}  // namespace nimra::capture
