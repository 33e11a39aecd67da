#pragma once

// Where the quick-ask panel and the always-on dot go, and the dot switch. Physical pixels of
// the virtual desktop throughout; the monitors come from the ScreenSource that the application
// manages (app.state<capture::ScreenSource>()).

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/desktop_box.h"
#include "capture/screen_source.h"
#include "common/result.h"
#include "framework/app.h"

namespace nimra::windows {

// Places the panel beside the dot (or in the desktop's bottom-right corner when the dot is
// off), then shows and focuses it.
void open_quick_panel(fw::AppHandle& app);

// Moves the dot to its saved place kept inside the desktop, or to the default corner place.
void place_dot(fw::AppHandle& app);

// Stores the switch, places and shows or hides the dot, broadcasts nimra://dot-enabled.
// Answers the outcome of saving the state file (the rest cannot fail).
Result<void> apply_dot_enabled(fw::AppHandle& app, bool enabled);

// The geometry behind the routines above, pure so that tests drive it through tables. All
// arithmetic is 64-bit: a window larger than the desktop must not wrap around.
namespace placement {

inline constexpr int64_t kPanelRightOfDot = 56;
inline constexpr int64_t kPanelAboveDot = 40;
inline constexpr int64_t kPanelMargin = 8;
inline constexpr int64_t kPanelCornerInsetX = 24;
inline constexpr int64_t kPanelCornerInsetY = 64;
inline constexpr uint32_t kDotSize = 72;
inline constexpr int64_t kDotDefaultInsetX = 132;
inline constexpr int64_t kDotDefaultInsetY = 168;
inline constexpr capture::DesktopBox kFallbackDesktop{0, 0, 1920, 1080};

// The desktop box of these monitors, or the fallback box when there are none.
capture::DesktopBox desktop_or_fallback(const std::vector<capture::Monitor>& monitors);

// Beside the dot, kept `kPanelMargin` inside the desktop.
fw::PhysicalPosition panel_beside_dot(fw::PhysicalPosition dot, fw::PhysicalSize panel,
                                      const capture::DesktopBox& desktop,
                                      const std::vector<capture::Monitor>& monitors);
// The desktop's bottom-right corner, kept inside it the same way.
fw::PhysicalPosition panel_in_corner(fw::PhysicalSize panel, const capture::DesktopBox& desktop,
                                     const std::vector<capture::Monitor>& monitors);
// The saved place kept inside the desktop with the dot's real size, or the default place.
fw::PhysicalPosition dot_place(std::optional<fw::PhysicalPosition> saved, fw::PhysicalSize dot,
                               const capture::DesktopBox& desktop, const std::vector<capture::Monitor>& monitors);

// A rectangle that overlaps no monitor (a gap between monitors inside the desktop box, or a
// monitor that has gone) is moved onto the nearest monitor, `margin` inside its edges.
// Anything else, and any rectangle when no monitor has a size, stays where it is.
fw::PhysicalPosition onto_a_monitor(fw::PhysicalPosition at, fw::PhysicalSize size, int64_t margin,
                                    const std::vector<capture::Monitor>& monitors);

}  // namespace placement

}  // namespace nimra::windows
