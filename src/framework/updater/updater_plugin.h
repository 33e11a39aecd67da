#pragma once

// The self-update facility, "plugin:updater|check" and "plugin:updater|download_and_install".
//
// check answers null when the release on offer is not newer than the running version, else
// {version, currentVersion, date?, body?} and remembers that release. download_and_install
// {onEvent: <channel>} downloads it, reporting {event: "Started", data: {contentLength?}},
// {event: "Progress", data: {chunkLength}} per chunk and {event: "Finished"} to that channel of
// the calling page only, verifies its signature, installs it, and then answers null. Both work
// on threads of their own; only one install runs at a time.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/plugin.h"
#include "framework/updater/http_client.h"
#include "framework/updater/installer.h"
#include "framework/updater/updater_settings.h"

namespace nimra::updater {

struct UpdaterLimits {
  uint64_t max_manifest_bytes = uint64_t{1} << 20;
  uint64_t max_package_bytes = uint64_t{1} << 30;
  long manifest_timeout_seconds = 60;
  UnpackLimits unpack;
};

struct UpdaterDeps {
  // Given by tests; the attached facility reads them from the configuration at setup.
  std::optional<UpdaterSettings> settings;
  std::shared_ptr<HttpClient> http;  // made at setup when not given
  bool test_build = false;
  Result<InstallTarget> target = error("the install folder is not known");
  UpdaterLimits limits;
  std::string target_key;  // the "platforms" key of this build; current_target() when empty
};

class UpdaterPlugin : public fw::Plugin {
 public:
  explicit UpdaterPlugin(UpdaterDeps deps);
  ~UpdaterPlugin() override;

  // The facility as the shell attaches it: settings from the configuration at setup, libcurl,
  // and the folder that holds the running executable.
  static std::unique_ptr<UpdaterPlugin> create(bool test_build);

  std::string_view name() const override { return "updater"; }
  void setup(fw::AppHandle& app) override;
  bool handle(fw::AppHandle& app, std::string_view command, fw::InvokeRequest& request) override;
  void on_run_event(fw::AppHandle& app, fw::RunEvent event) override;

  // Cancels running transfers and waits for every worker. Exit does this too.
  void stop();

 private:
  struct Offer {
    std::string version;
    std::string url;
    std::string signature;  // the signature file's text; empty when the manifest gave none
  };

  void check(fw::AppHandle& app, fw::InvokeRequest& request);
  void download_and_install(fw::AppHandle& app, fw::InvokeRequest& request);
  Result<std::string> run_check(const std::string& running_version);
  Result<void> run_install(const Offer& offer, const std::function<void(std::string)>& report);
  // Starts `work` on a thread of its own; fails once stopped.
  Result<void> start_worker(std::function<void()> work);

  UpdaterDeps deps_;
  std::string settings_error_ = "the facility was not set up";  // why there are no settings
  std::atomic<bool> cancel_{false};
  std::atomic<bool> installing_{false};

  std::mutex offer_mutex_;
  std::optional<Offer> offer_;
  std::string installed_version_;  // installed by this process, waiting for a restart

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workers_mutex_;
  std::list<Worker> workers_;
  bool stopped_ = false;
};

}  // namespace nimra::updater
