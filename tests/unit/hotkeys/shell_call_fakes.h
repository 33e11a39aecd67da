#pragma once

// A stand-in for the look action, whose module is still to come; it records its call in the FakeApp's journal so tests
// see it among the broadcasts, in order.

#include <chrono>

namespace nimra::testing {

// Waits until run_look_action has been called `count` times in all (across tests).
bool wait_for_look_actions(int count, std::chrono::milliseconds timeout);
int look_actions_started();

}  // namespace nimra::testing
