/*
 * Makes sure something serves the backend port while the shell runs. Start-up probes the port
 * first; if nothing answers, it finds the sidecar program, spawns it, puts the child into the
 * BackendProcess managed by the app and starts a detached thread that polls the port and logs the
 * outcome. The exit handler takes the child out of that same holder and kills it, so the holder is
 * the only link between start and stop. A backend found by the probe is never put there, which is
 * why exit leaves it running.
 */
#include "backend/backend_process.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/log.h"

namespace nimra::backend {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One non-blocking connect, given up at `deadline`.
bool connect_one(const addrinfo& ai, SteadyClock::time_point deadline) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can bound
  // the wait; a blocking connect would wait as long as the kernel likes.
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    while (true) {
      // Recomputed on each turn, so an interrupted poll does not start the full wait again. The
      // cast rounds down: 0.9 ms left counts as 0 and ends the try. The check below also keeps a
      // negative value from poll, which would take it as no limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        int so_error = 0;
        socklen_t len = sizeof so_error;
        // A refused connection wakes poll as well, so readiness alone proves nothing; SO_ERROR
        // holds the real outcome, 0 for connected.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

class SteadyWatchClock : public WatchClock {
 public:
  time_point now() override { return SteadyClock::now(); }
  void sleep_for(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

std::string backend_address() {
  return fmt::format("{}:{}", kHost, kPort);
}

std::vector<std::string> sidecar_arguments() {
  return {"--host", std::string(kHost), "--port", std::to_string(kPort)};
}

void BackendProcess::store(std::unique_ptr<SidecarChild> child) {
  std::lock_guard lock(mutex_);
  child_ = std::move(child);
}

std::unique_ptr<SidecarChild> BackendProcess::take() {
  std::lock_guard lock(mutex_);
  // Moving out leaves the member null, so a second take gets null and cannot stop the same child
  // again.
  return std::move(child_);
}

bool BackendProcess::holds_child() {
  std::lock_guard lock(mutex_);
  return child_ != nullptr;
}

bool can_connect(std::string_view address, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // A literal address is taken as it is; only a name would ask the resolver.
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  bool connected = false;
  // The addresses share one deadline: if the first uses 700 of 1000 ms, the second has about 300
  // left.
  for (const addrinfo* ai = list; ai != nullptr && !connected; ai = ai->ai_next) {
    connected = connect_one(*ai, deadline);
  }
  ::freeaddrinfo(list);
  return connected;
}

void wait_for_backend(WatchClock& clock, const std::function<bool()>& connect) {
  const auto deadline = clock.now() + kWatchDeadline;
  // With tries that fail at once, they start at 0, 250, 500 ms and so on up to 44.75 s, 180 in
  // all. The deadline is checked only before a try, so one begun just short of it may still finish
  // later and count.
  while (clock.now() < deadline) {
    if (connect()) {
      log_out("bundled backend is accepting connections");
      return;
    }
    clock.sleep_for(kWatchPause);
  }
  log_err("bundled backend did not open its port in time");
}

void wait_for_backend() {
  SteadyWatchClock clock;
  const std::string address = backend_address();
  wait_for_backend(clock, [&] { return can_connect(address, kConnectTimeout); });
}

Launcher system_launcher() {
  Launcher l;
  l.probe = [] { return can_connect(backend_address(), kConnectTimeout); };
  l.resolve = [] { return program_beside_executable(kSidecarProgram); };
  l.spawn = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
    return SidecarChild::spawn(program, args);
  };
  l.start_watcher = [](std::function<void()> body) -> Result<void> {
    try {
      // Detached because nobody joins it: destroying a joinable std::thread would terminate the
      // process.
      std::thread(std::move(body)).detach();
      return {};
    } catch (const std::system_error& e) {
      return error(e.what());
    }
  };
  return l;
}

void start_backend(fw::AppHandle& app) {
  start_backend(app, system_launcher());
}

void start_backend(fw::AppHandle& app, const Launcher& launcher) {
  if (launcher.probe()) {
    log_out(fmt::format("a backend is already serving on http://{}:{} \u2014 using it", kHost, kPort));
    return;
  }
  auto program = launcher.resolve();
  if (!program) {
    log_err(fmt::format("no bundled backend sidecar ({}) \u2014 expecting an external one", program.error()));
    return;
  }
  auto child = launcher.spawn(*program, sidecar_arguments());
  if (!child) {
    log_err(fmt::format("no bundled backend sidecar ({}) \u2014 expecting an external one", child.error()));
    return;
  }
  auto holder = app.state<BackendProcess>();
  if (!holder) {
    // The assembly registers it; without it the child could not be stopped at exit.
    holder = std::make_shared<BackendProcess>();
    app.manage(holder);
  }
  // Stored before the watcher starts, so the exit handler finds the child even when the thread
  // cannot be created.
  holder->store(std::move(*child));
  log_out(fmt::format("bundled backend starting on http://{}:{}", kHost, kPort));
  // Without the watcher nobody is told when the port opens, but the sidecar itself is fine and
  // is still stopped at exit; that is no reason to end the shell.
  if (auto started = launcher.start_watcher([] { wait_for_backend(); }); !started) {
    log_err("failed to spawn thread");
  }
}

void stop_backend_on_exit(fw::AppHandle& app, fw::RunEvent event) {
  if (event != fw::RunEvent::Exit) return;
  auto holder = app.state<BackendProcess>();
  if (!holder) return;
  auto child = holder->take();
  if (!child) return;
  // On failure the handle is still destroyed on return, and its destructor tries the kill and the
  // wait once more.
  if (auto killed = child->kill_group(); !killed) {
    log_err(fmt::format("could not stop the bundled backend: {}", killed.error()));
    return;
  }
  // Its port is free by the time the process is reaped; a relaunch probes right after this.
  child->wait_exited(kStopWait);
  log_out("bundled backend stopped");
}

}  // namespace nimra::backend
