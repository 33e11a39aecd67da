#pragma once

// The shell's entry: assembles the application on the framework and runs its event loop
// until the application exits. Never returns: the process ends inside with the requested exit
// code, or with 101 when the application cannot be assembled.

namespace nimra {

[[noreturn]] void run();

}  // namespace nimra
