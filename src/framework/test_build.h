#pragma once

// What only the test variant of the executable carries: WebKitWebDriver automation and the
// hooks the integration tests drive the shell through (a control socket and a few test-only
// commands). The shipped executable links test_build_off.cpp, whose functions do nothing, so
// none of it is in there; the test variant links test_build_on.cpp.

#include <string>

namespace nimra::fw {

class AppCore;

// True in the test variant only.
bool test_build();

// Test variant, started with "--automation" (as WebKitWebDriver starts it): web views are made
// controllable by automation and the web context accepts automation sessions.
bool automation_requested();

// Called once the web context exists, before any window is made.
void install_test_build(AppCore& app);

// Test variant: a fault to put into the creation of the compiled-in context, named by
// $NIMRA_TEST_CONTEXT_FAULT ("version": a malformed version; "panic": an exception), so the
// tests see the process stop with 101. Empty when none.
std::string context_fault();

}  // namespace nimra::fw
