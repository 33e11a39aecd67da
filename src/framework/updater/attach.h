#pragma once

#include <memory>

#include "framework/plugin.h"

namespace nimra::updater {

// The self-update facility as the shell attaches it: the configuration's settings (in the test
// variant, with the environment's test server), libcurl, and the folder that holds the running
// executable.
std::unique_ptr<fw::Plugin> make_updater();

}  // namespace nimra::updater
