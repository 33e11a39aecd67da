#pragma once

// A facility attached to the application (updater, process control, notifications, ...). Its
// page-callable commands are named "plugin:<name>|<command>"; the framework checks every such
// call against the permission table before handing it here.

#include <string_view>

#include "framework/app.h"

namespace nimra::fw {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The family name in "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  // Once, on the main thread, when the application is built (before Ready).
  virtual void setup(AppHandle& /*app*/) {}
  // A permitted call of "plugin:<name>|<command>". Answer through request.responder (now or
  // later, from any thread) and return true; false means this facility does not implement the
  // command, and the framework answers it as an unknown command.
  virtual bool handle(AppHandle& app, std::string_view command, InvokeRequest& request) = 0;
  // Every run event, after the shell's own run-event handler.
  virtual void on_run_event(AppHandle& /*app*/, RunEvent /*event*/) {}
};

}  // namespace nimra::fw
