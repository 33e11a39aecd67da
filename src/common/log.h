#pragma once

// The shell's console lines. Each line is written whole with one write(2), so lines from the
// watcher thread and the main thread never interleave, and it begins "nimra: " (callers pass
// the text after that prefix). The program has no console of its own: a closed or missing
// stream is skipped without error.

#include <string_view>

namespace nimra {

void log_out(std::string_view text);  // progress, on standard output
void log_err(std::string_view text);  // failures, on standard error

}  // namespace nimra
