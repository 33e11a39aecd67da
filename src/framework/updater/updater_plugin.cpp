/*
 * Answers the page's commands "check" and "download_and_install", each on a worker thread that
 * replies through the request's responder. A check reads the release manifest and, if its version
 * is newer, keeps an Offer; an install works on a copy of that offer, so a check has to find an
 * update first. The install validates key and signature, downloads the package, verifies it and
 * only then unpacks it. offer_mutex_ guards the offer and the installed version, installing_
 * admits one install at a time, and stop() cancels and joins the workers.
 */
#include "framework/updater/updater_plugin.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "framework/updater/manifest.h"
#include "framework/updater/minisign.h"
#include "framework/updater/semver.h"

namespace nimra::updater {
namespace {

using nlohmann::json;

constexpr std::string_view kCheckFailed = "could not check for updates: ";
constexpr std::string_view kInstallFailed = "could not install the update: ";
constexpr std::string_view kDownloadFailed = "could not download the update: ";

// Writes the package to its file and tells the page how far it got.
class PackageSink : public HttpSink {
 public:
  // The sink borrows both the descriptor and the callback, so they must outlive the transfer.
  PackageSink(int fd, const std::function<void(std::string)>& report) : fd_(fd), report_(report) {}

  bool start(std::optional<uint64_t> content_length) override {
    json data = json::object();
    // With an unknown length, data stays an empty object; with 1000 bytes announced it is
    // {"contentLength": 1000}.
    if (content_length) data["contentLength"] = *content_length;
    report_(json{{"event", "Started"}, {"data", data}}.dump());
    return true;
  }
  bool chunk(std::span<const char> data) override {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      // write may take fewer bytes than asked, so the loop goes on from where it stopped: if 10000
      // of 16000 bytes are taken, 6000 remain. An interrupted call has written nothing and is
      // repeated.
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = fmt::format("the download cannot be stored: {}", std::strerror(errno));
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    // Sent once the whole chunk is stored. chunkLength is the size of this chunk, not a running
    // total, so the page has to add the values up.
    report_(json{{"event", "Progress"}, {"data", {{"chunkLength", data.size()}}}}.dump());
    return true;
  }
  // Why chunk() gave up, empty otherwise. run_install prefers it to the client's error.
  std::string failure;

 private:
  int fd_;
  const std::function<void(std::string)>& report_;
};

// Reads `onEvent`, the page's channel for progress.
Result<uint64_t> channel_argument(const std::string& args_json) {
  // Exceptions are switched off, so malformed text comes back as a discarded value and is refused
  // below.
  const json args = json::parse(args_json, nullptr, false);
  const auto bad = [](std::string_view why) {
    return error(fmt::format("invalid args `onEvent` for command `download_and_install`: {}", why));
  };
  if (args.is_discarded() || !args.is_object()) return bad("the arguments are not an object");
  const auto it = args.find("onEvent");
  if (it == args.end()) return bad("missing");
  // Accepts 7 but refuses -1, 1.5 and "7", so the conversion to uint64_t cannot change the value.
  if (!it->is_number_unsigned()) return bad("expected a channel id");
  return it->get<uint64_t>();
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(UpdaterDeps deps) : deps_(std::move(deps)) {
  if (deps_.target_key.empty()) deps_.target_key = std::string(current_target());
}

UpdaterPlugin::~UpdaterPlugin() {
  // Workers use this object through their captured this, so they must have ended before its
  // members are destroyed.
  stop();
}

std::unique_ptr<UpdaterPlugin> UpdaterPlugin::create(bool test_build) {
  UpdaterDeps deps;
  deps.test_build = test_build;
  // Resolved now: once an update has swapped the folder, /proc/self/exe names the old file.
  deps.target = running_install_target();
  return std::make_unique<UpdaterPlugin>(std::move(deps));
}

void UpdaterPlugin::setup(fw::AppHandle& app) {
  // Settings passed in with the dependencies are used as they are; neither the app's configuration
  // nor the environment is consulted for them.
  if (!deps_.settings) {
    auto configured = parse_settings(app.plugin_settings("updater"));
    if (!configured) {
      // The plugin stays in place without settings, and both commands then fail with this stored
      // message.
      settings_error_ = configured.error();
      log_err(fmt::format("updater: {}", settings_error_));
      return;
    }
    deps_.settings = effective_settings(std::move(*configured), deps_.test_build,
                                        [](const char* name) { return std::getenv(name); });
  }
  if (!deps_.http) {
    // Has to follow the settings step, because the client is built with extra_ca_file from them.
    deps_.http = make_curl_client(
        {fmt::format("nimra-updater/{} ({})", app.version(), current_target()), deps_.settings->extra_ca_file});
  }
  if (deps_.settings->extra_ca_file) {
    log_out(fmt::format("updater: test build, also trusting the authority in {}", *deps_.settings->extra_ca_file));
  }
}

bool UpdaterPlugin::handle(fw::AppHandle& app, std::string_view command, fw::InvokeRequest& request) {
  if (command == "check") {
    check(app, request);
    return true;
  }
  if (command == "download_and_install") {
    download_and_install(app, request);
    return true;
  }
  return false;
}

void UpdaterPlugin::on_run_event(fw::AppHandle&, fw::RunEvent event) {
  if (event == fw::RunEvent::Exit) stop();
}

void UpdaterPlugin::stop() {
  std::list<Worker> workers;
  {
    // Setting stopped_ and emptying the list under one lock means start_worker cannot add a thread
    // that nobody would join. The joins happen after the lock is released. A second call, from the
    // destructor after the Exit event, finds an empty list.
    std::lock_guard lock(workers_mutex_);
    stopped_ = true;
    workers.swap(workers_);
  }
  // Set before the joins, because the transfers and the unpacking are handed this flag; otherwise
  // shutdown could wait for a whole download.
  cancel_ = true;
  for (auto& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

// The work must not let an exception escape, since one leaving a thread's function ends the
// program; both callers therefore wrap their run_ method in a catch-all.
Result<void> UpdaterPlugin::start_worker(std::function<void()> work) {
  std::lock_guard lock(workers_mutex_);
  if (stopped_) return error("the application is shutting down");
  // Finished workers are joined here, so the list stays as short as the work in flight.
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The flag is set as the thread's last step, so this join hardly waits.
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  // Shared by the list entry and the thread, so it lives as long as either of them needs it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    workers_.push_back({std::thread([work = std::move(work), done] {
                          work();
                          *done = true;
                        }),
                        done});
  } catch (const std::exception& e) {
    return error(fmt::format("no worker thread could be started: {}", e.what()));
  }
  return {};
}

void UpdaterPlugin::check(fw::AppHandle& app, fw::InvokeRequest& request) {
  // The responder and the version are copied into the worker, because request and app are only
  // references and the work outlasts this call.
  auto responder = request.responder;
  const std::string running = app.version();
  auto started = start_worker([this, responder, running] {
    // A placeholder that the call or one of the handlers replaces.
    Result<std::string> answer = error("");
    try {
      answer = run_check(running);
    } catch (const std::exception& e) {
      answer = error(e.what());
    } catch (...) {
      answer = error("an unexpected failure");
    }
    if (answer) {
      responder->resolve(std::move(*answer));
    } else {
      const std::string message = std::string(kCheckFailed) + answer.error();
      log_err(message);
      responder->reject(message);
    }
  });
  if (!started) responder->reject(std::string(kCheckFailed) + started.error());
}

Result<std::string> UpdaterPlugin::run_check(const std::string& running_text) {
  if (!deps_.settings || !deps_.http)
    return error(fmt::format("the update settings are not usable: {}", settings_error_));
  auto running = parse_version(running_text);
  if (!running) return error(fmt::format("the running version {}", running.error()));

  std::optional<ReleaseManifest> manifest;
  std::string failure;
  // Endpoints are tried in order and the first with a readable manifest wins; later ones are not
  // asked, even if they carry a newer version. When all fail, the message is about the last one.
  for (const auto& endpoint : deps_.settings->endpoints) {
    StringSink body;
    HttpRequest http{endpoint, deps_.limits.max_manifest_bytes, deps_.limits.manifest_timeout_seconds};
    if (auto got = deps_.http->get(http, body, cancel_); !got) {
      failure = fmt::format("the release manifest at {} cannot be fetched: {}", endpoint, got.error());
      continue;
    }
    auto parsed = parse_manifest(body.text);
    if (!parsed) {
      failure = fmt::format("{} ({})", parsed.error(), endpoint);
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) return error(failure);

  // An equal or older version also withdraws an earlier offer, so an install after this check is
  // refused. Running 0.2.0 against a manifest for 0.2.0 answers the JSON text "null".
  if (!is_newer(manifest->version, *running)) {
    std::lock_guard lock(offer_mutex_);
    offer_.reset();
    return std::string("null");
  }
  // Looked up only for a newer release, so a missing package for this target is no error while the
  // app is up to date.
  const auto platform = manifest->platforms.find(deps_.target_key);
  if (platform == manifest->platforms.end()) {
    return error(fmt::format("the release {} has no package for {}", manifest->version.text(), deps_.target_key));
  }
  Offer offer{manifest->version.text(), platform->second.url, platform->second.signature};
  json answer = {{"version", offer.version}, {"currentVersion", running_text}};
  if (manifest->pub_date) answer["date"] = *manifest->pub_date;
  if (!manifest->notes.empty()) answer["body"] = manifest->notes;
  {
    // Stored before the answer goes out, so a page that reacts at once finds the offer in place.
    std::lock_guard lock(offer_mutex_);
    offer_ = std::move(offer);
  }
  return answer.dump();
}

void UpdaterPlugin::download_and_install(fw::AppHandle&, fw::InvokeRequest& request) {
  auto responder = request.responder;
  // Checked before installing_ is taken, so this early return has nothing to release.
  auto channel = channel_argument(request.args_json);
  if (!channel) {
    responder->reject(channel.error());
    return;
  }
  // exchange tests and sets in one step, so of two simultaneous calls only one sees false. From
  // here on, each way out has to clear the flag again.
  if (installing_.exchange(true)) {
    responder->reject(std::string(kInstallFailed) + "another install of the update is already running");
    return;
  }
  std::optional<Offer> offer;
  std::string installed;
  {
    // Copied under the lock, so a check that runs meanwhile can replace the offer without changing
    // this install.
    std::lock_guard lock(offer_mutex_);
    offer = offer_;
    installed = installed_version_;
  }
  if (!offer) {
    installing_ = false;
    responder->reject(std::string(kInstallFailed) + "no update is on offer; check for updates first");
    return;
  }
  // Both banners may offer the same release; once it is in place there is nothing left to do.
  if (offer->version == installed) {
    installing_ = false;
    responder->reject(fmt::format("{}{} is already installed; restart Nimra to use it", kInstallFailed, installed));
    return;
  }
  auto send = request.send_to_channel;
  const uint64_t channel_id = *channel;
  auto started = start_worker([this, responder, send, channel_id, offer = std::move(*offer)] {
    // A page that has gone away no longer hears the progress; the install goes on regardless.
    const std::function<void(std::string)> report = [&](std::string message) {
      if (send) (void)send(channel_id, std::move(message));
    };
    Result<void> done = error("");
    try {
      done = run_install(offer, report);
    } catch (const std::exception& e) {
      done = error(std::string(kInstallFailed) + e.what());
    } catch (...) {
      done = error(std::string(kInstallFailed) + "an unexpected failure");
    }
    // Cleared before the reply, so a page that retries as soon as it is rejected is not told that
    // an install is still running.
    installing_ = false;
    if (done) {
      responder->resolve("null");
    } else {
      log_err(done.error());
      responder->reject(done.error());
    }
  });
  // The worker never ran, so the flag has to be cleared and the request answered here.
  if (!started) {
    installing_ = false;
    responder->reject(std::string(kInstallFailed) + started.error());
  }
}

Result<void> UpdaterPlugin::run_install(const Offer& offer, const std::function<void(std::string)>& report) {
  const auto fail = [](std::string_view prefix, std::string_view why) {
    return error(fmt::format("{}{}", prefix, why));
  };
  if (!deps_.settings || !deps_.http) {
    return fail(kInstallFailed, fmt::format("the update settings are not usable: {}", settings_error_));
  }
  // Everything that can fail without the network comes first: key, signature text, key id, and a
  // target folder that can be written. The download starts only when all of them hold.
  auto key = parse_public_key_setting(deps_.settings->pubkey);
  if (!key) return fail(kInstallFailed, fmt::format("the configured update key is not valid: {}", key.error()));
  // A release without a good signature is not even downloaded.
  if (offer.signature.empty()) return fail(kInstallFailed, "the update has no signature");
  auto signature = parse_signature(offer.signature);
  if (!signature)
    return fail(kInstallFailed, fmt::format("the update's signature is not valid: {}", signature.error()));
  if (auto id = check_key_id(*key, *signature); !id) {
    return fail(kInstallFailed, fmt::format("the update's signature is not valid: {}", id.error()));
  }
  if (!deps_.target) return fail(kInstallFailed, deps_.target.error());
  const InstallTarget& target = *deps_.target;
  if (auto writable = check_install_writable(target); !writable) return fail(kInstallFailed, writable.error());

  auto file = create_package_file(target);
  if (!file) return fail(kDownloadFailed, file.error());
  PackageSink sink(file->get(), report);
  HttpRequest http{offer.url, deps_.limits.max_package_bytes, 0};
  if (auto got = deps_.http->get(http, sink, cancel_); !got) {
    // A storage failure is reported in the sink's own words, as they name the cause.
    return fail(kDownloadFailed, sink.failure.empty() ? got.error() : sink.failure);
  }
  // Tells the page that the download is complete, not that the update is installed; the outcome
  // comes with the responder's answer.
  report(json{{"event", "Finished"}}.dump());

  // Nothing is unpacked before the whole file has passed the signature check, and both read the
  // same open file, so what was checked is what gets installed.
  if (auto verified = verify_file(*key, *signature, file->get()); !verified) {
    return fail(kInstallFailed, fmt::format("the update's signature is not valid: {}", verified.error()));
  }
  if (auto installed = install_package(file->get(), target, deps_.limits.unpack, cancel_); !installed) {
    return fail(kInstallFailed, installed.error());
  }
  {
    // Recorded only after success, so a failed install can be tried again, while a repeat of this
    // version is refused by download_and_install.
    std::lock_guard lock(offer_mutex_);
    installed_version_ = offer.version;
  }
  log_out(fmt::format("update {} installed in {}; it runs from the next start", offer.version,
                      target.install_dir.string()));
  return {};
}

}  // namespace nimra::updater
