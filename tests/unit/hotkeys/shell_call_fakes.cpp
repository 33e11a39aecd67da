/*
 * Each run_look_action call first goes into the app's journal, then raises a process-wide count
 * under look_mutex and wakes the waiters. The count is not reset between tests, so a test should
 * read look_actions_started beforehand and wait for that value plus one.
 */
#include "shell_call_fakes.h"

#include <condition_variable>
#include <mutex>

#include "hotkeys/look_action.h"
#include "fake_app.h"

namespace nimra {
namespace {

testing::FakeApp& fake(fw::AppHandle& app) {
  return static_cast<testing::FakeApp&>(app);
}

std::mutex look_mutex;
std::condition_variable look_cv;
int look_count = 0;

}  // namespace

namespace hotkeys {
void run_look_action(fw::AppHandle& app) {
  fake(app).journal->add("run_look_action");
  std::lock_guard lock(look_mutex);
  ++look_count;
  look_cv.notify_all();
}
}  // namespace hotkeys

namespace testing {
bool wait_for_look_actions(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(look_mutex);
  return look_cv.wait_for(lock, timeout, [&] { return look_count >= count; });
}
int look_actions_started() {
  std::lock_guard lock(look_mutex);
  return look_count;
}
}  // namespace testing

}  // namespace nimra
