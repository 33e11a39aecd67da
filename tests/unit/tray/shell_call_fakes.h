#pragma once

// Stand-ins for the dashboard opener and the selection overlay, whose modules are still to
// come; they record into the FakeApp's journal.

#include <optional>
#include <string>

namespace nimra::testing {

struct TrayFakes {
  std::optional<std::string> overlay_failure;  // open_selection_overlay fails with this text
};
TrayFakes& tray_fakes();

}  // namespace nimra::testing
