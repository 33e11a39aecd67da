#pragma once

// Window operations belong to the main thread; the look action and a push-to-talk release
// reach the placement routines from threads of their own, so those hop over and wait.

#include "framework/app.h"

namespace nimra::windows {

template <typename F>
void on_main(fw::AppHandle& app, F&& body) {
  if (app.on_main_thread()) {
    body();
  } else {
    app.run_on_main_sync(body);
  }
}

}  // namespace nimra::windows
