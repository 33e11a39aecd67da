#pragma once

// Assembling the application: a builder that collects the facilities, the managed state, the
// setup hook and the command handler, then builds the application from the compiled-in
// context; run() hands the main thread to the event loop for good.
//
//   auto builder = fw::Builder::with_defaults();
//   builder.plugin(...).manage(...).setup(...).invoke_handler(...);
//   auto app = builder.build(std::move(context));   // opens the display, the web context
//   app.value()->run(on_run_event);                 // never returns
//
// No GTK or WebKit type appears here, so the shell's assembly (src/lib/run.cpp) stays free of
// them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "framework/context.h"
#include "framework/plugin.h"

namespace nimra::fw {

class AppCore;

class Application {
 public:
  explicit Application(std::unique_ptr<AppCore> core);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppHandle& handle();

  // Runs the event loop on the calling (main) thread: at Ready it creates the configured
  // windows, delivers Ready and calls the setup hook; on exit it delivers Exit before the
  // windows are torn down, then ends the process with the requested code (or executes the
  // program anew after a restart).
  [[noreturn]] void run(RunEventHandler on_run_event);

 private:
  std::unique_ptr<AppCore> core_;
};

class Builder {
 public:
  // A fresh random invoke key for the pages and the framework's own page scripts, and the
  // framework's core facilities (events, window) which need no attaching.
  static Builder with_defaults();

  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // Facilities, in the order they are attached; each one's setup runs in this order too.
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  // One managed value per type, registered when the application is built.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    managed_.push_back([value](AppHandle& app) { app.manage<T>(value); });
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);

  // Opens the display and the web context and attaches everything. Fails with the cause
  // when the display cannot be opened or the web context cannot be made.
  Result<std::unique_ptr<Application>> build(Context context);

 private:
  Builder();
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::function<void(AppHandle&)>> managed_;
  SetupHook setup_;
  CommandHandler invoke_handler_;
  std::string invoke_key_;
};

// The configuration compiled into this executable, read into a context (the step that runs on
// the 8 MiB context thread).
Result<Context> generate_context();

}  // namespace nimra::fw
