#include "lib/run.h"

#include <csignal>
#include <memory>

#include <unistd.h>

#include "backend/backend_process.h"
#include "capture/capture_sources.h"
#include "capture/portal_capture_plugin.h"
#include "common/log.h"
#include "framework/application.h"
#include "framework/autostart/xdg_autostart.h"
#include "framework/context_thread.h"
#include "framework/facilities.h"
#include "framework/notifications/notification_plugin.h"
#include "framework/updater/attach.h"
#include "hotkeys/hotkey_handler.h"
#include "hotkeys/portal_shortcuts.h"
#include "lib/commands.h"
#include "lib/setup_shell.h"
#include "windows/window_rules.h"

namespace nimra {
namespace {

[[noreturn]] void fail(const std::string& line) {
  log_err(line);
  ::_exit(101);
}

}  // namespace

void run() {
  // A reader that goes away must not kill the shell: writes to it just fail.
  std::signal(SIGPIPE, SIG_IGN);

  // 1. The framework's default builder: its own invoke key and page scripts.
  auto builder = fw::Builder::with_defaults();

  // 2. Facilities, in this order.
  builder.plugin(fw::make_opener());               // 1. opener of URLs and files
  builder.plugin(fw::make_notification_plugin());  // 2. desktop notifications
  // 3. sidecar and child processes: the backend module spawns and owns its child itself
  //    (backend/sidecar.h); pages get no process commands, so nothing is attached here.
  builder.plugin(fw::make_autostart_plugin());  // 4. launch at login (no extra launch arguments)
  builder.plugin(updater::make_updater());      // 5. self-update (settings from the configuration)
  builder.plugin(fw::make_process_control());   // 6. process control (exit, relaunch)
  builder.plugin(std::make_unique<hotkeys::SessionShortcutPlugin>(hotkeys::handle_hotkey));  // 7. global shortcuts

  // 3. The backend-process holder, empty: nothing is spawned before the Ready event.
  builder.manage(std::make_shared<backend::BackendProcess>());
  // The capture's screen and window sources, on the capture module's own X connection.
  auto capture_sources = capture::make_x11_capture_sources();
  builder.manage(capture_sources.screen).manage(capture_sources.windows);
  // In a Wayland session the desktop's screenshot portal takes their place, where it exists.
  builder.plugin(capture::make_portal_capture_plugin());

  // 4. The setup hook.
  builder.setup([](fw::AppHandle& handle) { shell::setup_shell(handle); });

  // 5. The command handler.
  builder.invoke_handler(lib::handle_invoke);

  // 6. The compiled-in context, made on a thread of its own with an 8 MiB stack.
  auto created = fw::create_context_on_thread(fw::generate_context);
  if (created.failure != fw::ContextFailure::None) fail(created.message);

  // 7. Build the application from the builder and the context.
  auto app = builder.build(std::move(*created.context));
  if (!app) fail("error while running the Nimra desktop shell: " + app.error());

  // 8. The event loop, with the run-event handler. The dot's last place reaches the disk
  //    before anything else is stopped.
  app.value()->run([](fw::AppHandle& handle, fw::RunEvent event) {
    if (event == fw::RunEvent::Exit) windows::flush_dot_place(handle);
    backend::stop_backend_on_exit(handle, event);
  });
}

}  // namespace nimra
