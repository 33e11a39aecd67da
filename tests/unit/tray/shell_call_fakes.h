#pragma once

// Stand-ins for the routines the tray menu calls, recording into the FakeApp's journal.

#include <optional>
#include <string>

#include "state/state_file.h"

namespace nimra::testing {

struct TrayFakes {
  state::NimraState stored;                    // what load_state answers
  std::optional<std::string> overlay_failure;  // open_selection_overlay fails with this text
};
TrayFakes& tray_fakes();

}  // namespace nimra::testing
