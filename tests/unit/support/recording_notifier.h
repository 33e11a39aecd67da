#pragma once

// A notification facility that keeps what it was asked to show, for tests of the shell code
// that tells the user something.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/notifications/notifier.h"

namespace nimra::testing {

class RecordingNotifier : public fw::Notifier {
 public:
  void notify(std::string_view title, std::string_view body, Done done) override {
    {
      std::lock_guard lock(mutex_);
      shown_.emplace_back(std::string(title), std::string(body));
    }
    done({});
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace nimra::testing
