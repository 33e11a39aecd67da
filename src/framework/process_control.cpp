#include "framework/facilities.h"

namespace nimra::fw {
namespace {

class ProcessControl final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(AppHandle& app, std::string_view command, InvokeRequest& request) override {
    if (command != "restart") return false;
    // Answered first: the restart runs from the main queue after this call has returned.
    request.responder->resolve("null");
    app.restart();
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_control() {
  return std::make_unique<ProcessControl>();
}

}  // namespace nimra::fw
