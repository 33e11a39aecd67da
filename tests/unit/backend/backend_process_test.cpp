/*
 * Checks how start_backend works through a Launcher's steps (probe, resolve, spawn, start_watcher)
 * and how stop_backend_on_exit ends what was started. The fixture replaces those steps with
 * lambdas that log themselves in calls_, yet spawn still starts a real process from a small script
 * in a temporary directory. The child lands in holder_, the BackendProcess registered with the
 * fake app, and the exit handler finds it there. A test sets its flags first, then calls start(),
 * then compares the printed text, the call log and the holder, and some go on to stop().
 */
#include "backend/backend_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "captured_output.h"
#include "fake_app.h"

namespace nimra::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process counts as ended when its stat file is gone or reads empty, or when its state is Z, a
// zombie not yet reaped. The search runs from the last ')' because the command name stands in
// parentheses and may hold spaces or a ')' itself. In "42 (sh) Z 1" that ')' is at index 6 and the
// state letter at index 8.
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (stat.empty()) return true;
  const auto close_paren = stat.rfind(')');
  return stat.size() > close_paren + 2 && stat[close_paren + 2] == 'Z';
}

// What start_backend was asked to do, with a real child when it gets as far as spawning.
class StartBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/nimra-start-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    program_ = dir_ / "nimra-backend";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run. Its exec turns the shell into sleep, which keeps the spawned pid.
    std::ofstream(program_) << "#!/bin/sh\nexec sleep 60\n";
    chmod(program_.c_str(), 0755);
    app_.manage(holder_);

    launcher_.probe = [this] {
      calls_.push_back("probe");
      return listening_;
    };
    launcher_.resolve = [this]() -> Result<fs::path> {
      calls_.push_back("resolve");
      if (!resolvable_) return error("could not find the shell's own executable: gone");
      return program_;
    };
    // The command line is logged before the spawn is tried, so a spawn that fails still appears in
    // calls_.
    launcher_.spawn = [this](const fs::path& program, const std::vector<std::string>& args) {
      std::string line = "spawn " + program.filename().string();
      for (const auto& a : args) line += " " + a;
      calls_.push_back(line);
      return SidecarChild::spawn(program, args);
    };
    // The callback is dropped, so no watcher runs and none of its lines can mix with the text a
    // test compares.
    launcher_.start_watcher = [this](std::function<void()>) -> Result<void> {
      calls_.push_back("watcher");
      if (!threads_available_) return error("Resource temporarily unavailable");
      return {};
    };
  }
  void TearDown() override {
    // Dropping the handle that take() returns stops a child the test left running, before its
    // directory is removed.
    holder_->take();
    fs::remove_all(dir_);
  }

  // Runs start_backend and answers (stdout, stderr).
  std::pair<std::string, std::string> start() {
    testing::CapturedOutput output;
    start_backend(app_, launcher_);
    output.restore();
    return {output.out(), output.err()};
  }
  std::pair<std::string, std::string> stop(fw::RunEvent event) {
    testing::CapturedOutput output;
    stop_backend_on_exit(app_, event);
    output.restore();
    return {output.out(), output.err()};
  }

  fs::path dir_, program_;
  testing::FakeApp app_;
  std::shared_ptr<BackendProcess> holder_ = std::make_shared<BackendProcess>();
  Launcher launcher_;
  std::vector<std::string> calls_;
  // What the fake steps will answer. The defaults describe a full start: nothing listening yet, a
  // program to be found and a thread to be had.
  bool listening_ = false;
  bool resolvable_ = true;
  bool threads_available_ = true;
};

TEST_F(StartBackend, AListeningBackendIsUsedAndNothingIsStarted) {
  listening_ = true;
  auto [out, err] = start();
  EXPECT_EQ(out, "nimra: a backend is already serving on http://127.0.0.1:8756 \u2014 using it\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(calls_, std::vector<std::string>{"probe"});
  EXPECT_FALSE(holder_->holds_child());
  // With no child held, exit prints nothing: a backend that was already serving is not ours to
  // stop.
  EXPECT_EQ(stop(fw::RunEvent::Exit), std::make_pair(std::string(), std::string()));
}

TEST_F(StartBackend, TheSidecarIsStartedHeldAndWatched) {
  auto [out, err] = start();
  EXPECT_EQ(out, "nimra: bundled backend starting on http://127.0.0.1:8756\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(calls_, (std::vector<std::string>{"probe", "resolve", "spawn nimra-backend --host 127.0.0.1 --port 8756",
                                              "watcher"}));
  EXPECT_TRUE(holder_->holds_child());
}

TEST_F(StartBackend, NoSidecarIsReportedAndNothingIsWatched) {
  resolvable_ = false;
  auto [out1, err1] = start();
  EXPECT_EQ(out1, "");
  EXPECT_EQ(err1,
            "nimra: no bundled backend sidecar (could not find the shell's own executable: gone) \u2014 expecting an "
            "external one\n");

  // In the second half resolve succeeds but the file is gone, so the error now comes from spawn.
  // The log has to be cleared because the same fixture runs start() twice.
  calls_.clear();
  resolvable_ = true;
  fs::remove(program_);
  auto [out2, err2] = start();
  EXPECT_EQ(out2, "");
  EXPECT_EQ(err2, "nimra: no bundled backend sidecar (" + program_.string() +
                      ": No such file or directory) \u2014 expecting an external one\n");
  EXPECT_EQ(calls_, (std::vector<std::string>{"probe", "resolve", "spawn nimra-backend --host 127.0.0.1 --port 8756"}));
  EXPECT_FALSE(holder_->holds_child());
  EXPECT_EQ(stop(fw::RunEvent::Exit), std::make_pair(std::string(), std::string()));
}

TEST_F(StartBackend, AWatcherThatCannotStartLeavesTheSidecarRunning) {
  threads_available_ = false;
  auto [out, err] = start();
  EXPECT_EQ(out, "nimra: bundled backend starting on http://127.0.0.1:8756\n");
  // The text that start_watcher returned is not part of the message. The failure costs only this
  // line, and the child stays held so that exit can still stop it.
  EXPECT_EQ(err, "nimra: failed to spawn thread\n");
  EXPECT_TRUE(holder_->holds_child());
}

TEST_F(StartBackend, ExitStopsTheStartedSidecarOnce) {
  (void)start();
  // Only the Exit event acts.
  EXPECT_EQ(stop(fw::RunEvent::Ready), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(stop(fw::RunEvent::Exited), std::make_pair(std::string(), std::string()));
  ASSERT_TRUE(holder_->holds_child());

  // The holder is emptied just to read the pid, and the child must go back in before stop() or the
  // handler would find nothing to end.
  auto child = holder_->take();
  const pid_t pid = child->pid();
  holder_->store(std::move(child));
  EXPECT_EQ(stop(fw::RunEvent::Exit), std::make_pair(std::string("nimra: bundled backend stopped\n"), std::string()));
  // Reaped before the handler returned, so nothing of it lingers for a relaunch to find.
  EXPECT_TRUE(ended(pid));
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still answer 0
  // here, so this is stricter than ended().
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(holder_->holds_child());
  EXPECT_EQ(stop(fw::RunEvent::Exit), std::make_pair(std::string(), std::string()));
}

TEST_F(StartBackend, ASidecarThatAlreadyExitedStillCountsAsStopped) {
  // Rewriting the file keeps its mode, so the script stays executable. It must happen before
  // start(), which runs it.
  std::ofstream(program_) << "#!/bin/sh\nexit 0\n";
  (void)start();
  auto child = holder_->take();
  const pid_t pid = child->pid();
  holder_->store(std::move(child));
  // The script has to be over before stop() is called, or the test would cover a running child
  // instead. ended() accepts the zombie, as nobody has reaped it yet.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ended(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stop(fw::RunEvent::Exit), std::make_pair(std::string("nimra: bundled backend stopped\n"), std::string()));
}

// No BackendProcess is managed here, so start_backend has to register one itself, and
// state<BackendProcess>() must then find it.
TEST(StartBackendAssembly, WithoutAManagedHolderOneIsRegistered) {
  // The child must still be reachable at exit.
  testing::FakeApp app;
  Launcher launcher;
  launcher.probe = [] { return false; };
  launcher.resolve = []() -> Result<fs::path> { return fs::path("/bin/sleep"); };
  launcher.spawn = [](const fs::path&, const std::vector<std::string>&) {
    return SidecarChild::spawn("/bin/sleep", {"60"});
  };
  launcher.start_watcher = [](std::function<void()>) -> Result<void> { return {}; };
  {
    // Captured only to keep the startup line out of the test run's own output.
    testing::CapturedOutput quiet;
    start_backend(app, launcher);
  }
  auto holder = app.state<BackendProcess>();
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(holder->holds_child());
  testing::CapturedOutput output;
  stop_backend_on_exit(app, fw::RunEvent::Exit);
  output.restore();
  EXPECT_EQ(output.out(), "nimra: bundled backend stopped\n");
}

// Pins the values that the expected messages and spawn lines above spell out by hand.
TEST(BackendConstants, AddressAndCommandLine) {
  EXPECT_EQ(backend_address(), "127.0.0.1:8756");
  EXPECT_EQ(sidecar_arguments(), (std::vector<std::string>{"--host", "127.0.0.1", "--port", "8756"}));
}

}  // namespace
}  // namespace nimra::backend
