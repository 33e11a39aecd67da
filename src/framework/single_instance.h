#pragma once

// One shell per user session: the first launch owns the application's name on the session
// bus; a later launch asks it to show its chat window and ends. Two shells would fight over
// the global hotkeys, the tray and the state file.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "common/result.h"

namespace nimra::fw {

class SingleInstance {
 public:
  // `on_activate` runs on the main thread whenever a later launch asks for the window.
  SingleInstance(const std::string& identifier, std::function<void()> on_activate);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Role { Primary, Secondary };
  // Claims the name. Secondary: another instance has it and has been asked to show itself.
  // An error means the session bus could not be used; the caller goes on alone.
  Result<Role> claim();

  // Gives the name up at once (before executing the program anew, whose first act is to
  // claim it again).
  void release();

 private:
  static void on_activate_signal(GApplication*, gpointer self);
  GApplication* app_ = nullptr;
  std::function<void()> on_activate_;
  std::string identifier_;
};

}  // namespace nimra::fw
