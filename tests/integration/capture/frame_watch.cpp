// A test and benchmark tool: presses a key combination through XTEST and watches what the
// screen shows from then on, so that every frame between the key and its result can be judged.
//
//   capture_frame_watch --keys Control_L+Shift_L+s --points X:Y,X:Y,... [--ms 3000] [--before 30]
//   capture_frame_watch --exec "COMMAND" --points ...
//
// With --exec the command (through /bin/sh) is started at the moment of the press instead, for
// a program that is started rather than called up by a key.
// It reads the listed pixels of the root window (which a compositing manager paints into) about
// every 1.5 ms: `--before` milliseconds before the press, then `--ms` after it. Each read that
// differs from the one before is printed as one line "T R,G,B R,G,B ...", T in milliseconds
// from the press (negative before it), one triple per point in the order given; the last line
// is "end T" with the time of the last read. The points are read as few row strips as they
// need, so the reads stay short whatever the screen's size.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Point {
  int x, y;
};

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t next = text.find(by, at);
    if (next == std::string::npos) next = text.size();
    if (next > at) out.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

// One strip per row that holds points, from its leftmost to its rightmost point.
struct Strip {
  int y, x0, x1;
  std::vector<size_t> points;  // indices into the point list
};

void usage() {
  std::fprintf(stderr, "usage: capture_frame_watch --keys K1+K2+... --points X:Y,... [--ms N] [--before N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string keys, points_arg, command;
  double after_ms = 3000, before_ms = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--keys") {
      keys = argv[i + 1];
    } else if (flag == "--exec") {
      command = argv[i + 1];
    } else if (flag == "--points") {
      points_arg = argv[i + 1];
    } else if (flag == "--ms") {
      after_ms = std::atof(argv[i + 1]);
    } else if (flag == "--before") {
      before_ms = std::atof(argv[i + 1]);
    } else {
      usage();
    }
  }
  if (points_arg.empty()) usage();
  std::vector<Point> points;
  for (const auto& item : split(points_arg, ',')) {
    Point p{};
    if (std::sscanf(item.c_str(), "%d:%d", &p.x, &p.y) != 2) usage();
    points.push_back(p);
  }

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!keys.empty() && !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    std::fprintf(stderr, "no XTEST\n");
    return 1;
  }
  std::vector<KeyCode> codes;
  for (const auto& name : split(keys, '+')) {
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) {
      std::fprintf(stderr, "unknown key %s\n", name.c_str());
      return 1;
    }
    codes.push_back(code);
  }

  const Window root = DefaultRootWindow(dpy);
  std::map<int, Strip> by_row;
  for (size_t i = 0; i < points.size(); ++i) {
    auto [it, fresh] = by_row.try_emplace(points[i].y, Strip{points[i].y, points[i].x, points[i].x, {}});
    it->second.x0 = std::min(it->second.x0, points[i].x);
    it->second.x1 = std::max(it->second.x1, points[i].x);
    it->second.points.push_back(i);
  }

  std::vector<unsigned> now(points.size() * 3), last;
  // One picture of the screen per read: the server does nothing else while the strips are read,
  // so a window that maps meanwhile is in all of them or in none.
  auto read = [&]() -> bool {
    XGrabServer(dpy);
    struct Ungrab {
      Display* d;
      ~Ungrab() {
        XUngrabServer(d);
        XFlush(d);
      }
    } ungrab{dpy};
    for (auto& [y, strip] : by_row) {
      XImage* image =
          XGetImage(dpy, root, strip.x0, y, static_cast<unsigned>(strip.x1 - strip.x0 + 1), 1, AllPlanes, ZPixmap);
      if (!image) return false;
      for (size_t i : strip.points) {
        const unsigned long pixel = XGetPixel(image, points[i].x - strip.x0, 0);
        now[i * 3] = (pixel >> 16) & 255;
        now[i * 3 + 1] = (pixel >> 8) & 255;
        now[i * 3 + 2] = pixel & 255;
      }
      XDestroyImage(image);
    }
    return true;
  };
  std::string line;
  auto report = [&](double t) {
    if (now == last) return;
    last = now;
    line.clear();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", t);
    line += buf;
    for (size_t i = 0; i < points.size(); ++i) {
      std::snprintf(buf, sizeof buf, " %u,%u,%u", now[i * 3], now[i * 3 + 1], now[i * 3 + 2]);
      line += buf;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  auto ms_since = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  const auto tick = std::chrono::microseconds(1500);

  const auto start = Clock::now();
  while (ms_since(start) < before_ms) {
    const auto at = Clock::now();
    if (!read()) return 1;
    // Every read of this phase ends before the press, also one that took longer than the
    // phase (a loaded machine): its time stays below zero.
    report(std::min(ms_since(start) - before_ms, -0.01));
    std::this_thread::sleep_until(at + tick);
  }
  pid_t child = 0;
  if (!command.empty()) {
    const char* child_argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    // Its output goes nowhere: it outlives this tool, and must not hold this tool's pipes open.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&child, "/bin/sh", &quiet, nullptr, const_cast<char* const*>(child_argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
      std::fprintf(stderr, "cannot start %s\n", command.c_str());
      return 1;
    }
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  XFlush(dpy);
  const auto pressed = Clock::now();
  double t = 0;
  while ((t = ms_since(pressed)) < after_ms) {
    const auto at = Clock::now();
    if (!read()) return 1;
    report(t);
    std::this_thread::sleep_until(at + tick);
  }
  std::printf("end %.2f\n", t);
  std::fflush(stdout);
  if (child > 0) waitpid(child, nullptr, WNOHANG);
  XCloseDisplay(dpy);
  return 0;
}
