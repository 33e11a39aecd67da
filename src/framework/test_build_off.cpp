// The shipped executable: no automation, no test hooks.
#include "framework/test_build.h"

namespace nimra::fw {

bool test_build() {
  return false;
}
bool automation_requested() {
  return false;
}
void install_test_build(AppCore&) {}
std::string context_fault() {
  return {};
}

}  // namespace nimra::fw
