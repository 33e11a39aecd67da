/*
 * Checks when an overlay is mapped past the window manager: Unmanaged takes both a Wayland session
 * and a window manager named exactly "GNOME Shell" or "Mutter".
 */
#include "capture/overlay_fullscreen.h"

#include <gtest/gtest.h>

#include <string_view>

namespace nimra::capture {
namespace {

TEST(OverlayMapping, PastTheWindowManagerOnlyUnderGnomesInAWaylandSession) {
  struct Case {
    bool wayland;
    std::string_view wm;
    OverlayMapping expected;
  };
  // "GNOME Shell Extra" guards against matching by prefix, and the empty name stands for a manager
  // that gave none.
  for (const Case& c :
       {Case{true, "GNOME Shell", OverlayMapping::Unmanaged}, Case{true, "Mutter", OverlayMapping::Unmanaged},
        Case{true, "KWin", OverlayMapping::Managed}, Case{false, "GNOME Shell", OverlayMapping::Managed},
        Case{false, "KWin", OverlayMapping::Managed}, Case{true, "Openbox", OverlayMapping::Managed},
        Case{true, "", OverlayMapping::Managed}, Case{true, "GNOME Shell Extra", OverlayMapping::Managed},
        Case{true, "kwin", OverlayMapping::Managed}}) {
    EXPECT_EQ(overlay_mapping(c.wayland, c.wm), c.expected) << c.wayland << " " << c.wm;
  }
}

}  // namespace
}  // namespace nimra::capture
