#pragma once

// Executing the program anew after an exit (a restart after an update).

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nimra::fw {

// The arguments this process was started with (argv[0] included), from /proc/self/cmdline.
std::vector<std::string> own_arguments();

// What to execute, given the target of the /proc/self/exe link. After an update has replaced
// the executable the link names the old, deleted file ("<path> (deleted)"), and executing the
// link would start the old version again; the new file at the same path is the one to start.
// Otherwise the link itself is used.
std::string relaunch_target(std::string_view exe_link_target, bool (*is_executable)(const std::string&));

// Executes the program anew with `args`. Returns only when that failed.
Result<void> execute_anew(const std::vector<std::string>& args);

}  // namespace nimra::fw
