#pragma once

// The facilities that the framework layer itself provides for attaching in the shell's
// assembly (the others live with their owners: notifications, sidecar processes, launch at
// login, self-update, global shortcuts).

#include <memory>

#include "framework/plugin.h"

namespace nimra::fw {

// Opening addresses in the user's default handler through GIO, for links that the
// navigation policy sends out of the windows (http, https, mailto and tel only; never through
// a shell). Pages cannot call it: it has no page commands.
std::unique_ptr<Plugin> make_opener();

// Process control: "plugin:process|restart" ends the application through its normal exit
// (the Exit run event first) and executes the program anew with the same arguments.
std::unique_ptr<Plugin> make_process_control();

}  // namespace nimra::fw
