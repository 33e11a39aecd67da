#pragma once

// The seams the command bodies reach beyond the framework's handle: the screen, the
// notification service and launch at login. Each records what it was asked.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/screen_source.h"
#include "common/result.h"
#include "framework/autostart/autostart.h"
#include "framework/notifications/notifier.h"

namespace nimra::testing {

class FakeScreen : public capture::ScreenSource {
 public:
  std::vector<capture::Monitor> list;
  std::string enumerate_error;      // non-empty: monitors() fails with it
  std::string copy_error;           // non-empty: copy_rect() fails with it
  std::vector<std::string> copies;  // "x,y wxh" of every copy asked for
  bool pixmaps = false;             // reads pictures off the display server, as X11's does

  Result<std::vector<capture::Monitor>> monitors() override {
    std::lock_guard lock(mutex_);
    if (!enumerate_error.empty()) return error(enumerate_error);
    return list;
  }
  Result<capture::RgbaImage> copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    std::lock_guard lock(mutex_);
    copies.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                     std::to_string(height));
    if (!copy_error.empty()) return error(copy_error);
    capture::RgbaImage image{width, height, {}};
    image.pixels.assign(size_t{width} * height * 4, 0xff);
    return image;
  }
  bool reads_pixmaps() const override { return pixmaps; }

 private:
  std::mutex mutex_;
};

class FakeNotifier : public fw::Notifier {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  std::string fails_with;
  bool hold = false;  // keep the outcomes, as a slow server does, until release()

  void notify(std::string_view title, std::string_view body, Done done) override {
    Result<void> outcome = fails_with.empty() ? Result<void>{} : Result<void>{error(fails_with)};
    if (fails_with.empty()) shown.emplace_back(std::string(title), std::string(body));
    if (hold) {
      held_.emplace_back(std::move(done), std::move(outcome));
      return;
    }
    done(std::move(outcome));
  }
  size_t waiting() const { return held_.size(); }
  void release() {
    auto held = std::move(held_);
    held_.clear();
    for (auto& [done, outcome] : held) done(std::move(outcome));
  }

 private:
  std::vector<std::pair<Done, Result<void>>> held_;
};

class FakeAutostart : public fw::Autostart {
 public:
  bool registered = false;
  std::string change_fails_with;  // enable() and disable() fail with it
  std::string query_fails_with;   // is_enabled() fails with it
  bool change_ignored = false;    // the change "succeeds" but nothing changes
  std::vector<std::string> calls;

  Result<void> enable() override { return change(true); }
  Result<void> disable() override { return change(false); }
  Result<bool> is_enabled() override {
    calls.push_back("is_enabled");
    if (!query_fails_with.empty()) return error(query_fails_with);
    return registered;
  }

 private:
  Result<void> change(bool on) {
    calls.push_back(on ? "enable" : "disable");
    if (!change_fails_with.empty()) return error(change_fails_with);
    if (!change_ignored) registered = on;
    return {};
  }
};

}  // namespace nimra::testing
