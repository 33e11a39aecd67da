// The capture module's functions on a real X server, for the integration tests and the
// benchmark (a test tool: it is not shipped). Results are one JSON object on standard output.
//
//   capture_probe monitors
//   capture_probe region X Y W H MONITOR OUT.png
//   capture_probe decode IN.png OUT.rgba
//   capture_probe active-window OUT.png [--dot X,Y,W,H,RRGGBB] [--panel ...] [--own X,Y,W,H,RRGGBB]
//                               [--screen-too SCREEN.png]
//   capture_probe x-errors
//   capture_probe bench RUNS
//
// active-window runs the blocking capture with an application handle of its own whose "dot"
// and "panel" are plain X windows of this process (override-redirect, so no window manager
// touches them) and whose "--own" window is a managed one that takes the focus, standing in
// for the chat window in front. "--screen-too" also writes the screen's pixels at the
// payload's region, taken right after the capture, to compare a window's own picture with.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "capture/active_window.h"
#include "capture/base64.h"
#include "capture/desktop_box.h"
#include "capture/png_encoder.h"
#include "capture/record_writers.h"
#include "capture/region_capture.h"
#include "capture/x11_grab.h"
#include "capture/x11_screen.h"
#include "capture/x11_windows.h"
#include "common/thread_pool.h"

namespace nc = nimra::capture;
namespace fw = nimra::fw;
using nimra::Result;

namespace {

using Clock = std::chrono::steady_clock;
// Journal times count from this one instant, for the windows' steps and the pauses alike, so that
// cmd_active_window can merge them into one order.
const Clock::time_point kStart = Clock::now();

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The result already carries its quotes, so callers put it into a %s of their JSON without adding
// any.
std::string json_text(const std::string& s) {
  std::string out;
  nc::append_json_string(out, s);
  return out;
}

// Errors go to standard output as JSON too, so a caller parses one stream either way; the 1
// returned becomes the exit status.
int fail(const std::string& text) {
  std::printf("{\"error\":%s}\n", json_text(text).c_str());
  return 1;
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return bool(out);
}

// Padding and any other character outside the alphabet is skipped, and fewer than eight bits left
// over at the end are dropped.
std::vector<uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    // `acc` is never cleared: older bits move out at the top, and the cast to a byte below keeps
    // just the lowest eight. Values 19 and 22 give 19 * 64 + 22 = 1238 with 12 bits; 1238 >> 4 is
    // 77, the first byte, and 4 bits wait for the next character.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}

// ---- a stand-in for the framework's windows: X windows of this process ----------------------

class ProbeWindow : public fw::Window {
 public:
  // The mutex is held by reference because all windows share one Display connection and therefore
  // one lock; both must outlive the window. The X window itself is not destroyed here.
  ProbeWindow(std::string label, Display* dpy, ::Window w, std::mutex& m)
      : label_(std::move(label)), dpy_(dpy), w_(w), m_(m) {}
  const std::string& label() const override { return label_; }
  Result<void> show() override {
    std::lock_guard lock(m_);
    XMapRaised(dpy_, w_);
    // The round trip makes the server handle the request before the step is logged, so the
    // journal's time is not earlier than the change itself.
    XSync(dpy_, False);
    log("show");
    return {};
  }
  Result<void> hide() override {
    std::lock_guard lock(m_);
    XUnmapWindow(dpy_, w_);
    XSync(dpy_, False);
    log("hide");
    return {};
  }
  Result<bool> is_visible() override {
    std::lock_guard lock(m_);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, w_, &a);
    // IsViewable asks for mapped ancestors as well; these windows are children of the root, so it
    // comes down to whether they are mapped.
    return a.map_state == IsViewable;
  }
  // Operations the probe does not model answer an error instead of a made-up success, so code that
  // starts to depend on one of them shows up in the result.
  Result<void> unminimize() override { return nimra::error("unsupported"); }
  Result<void> set_focus() override { return nimra::error("unsupported"); }
  Result<void> close() override { return nimra::error("unsupported"); }
  Result<bool> is_focused() override { return nimra::error("unsupported"); }
  Result<bool> is_minimized() override { return false; }
  Result<fw::PhysicalPosition> outer_position() override { return nimra::error("unsupported"); }
  Result<fw::PhysicalSize> outer_size() override { return nimra::error("unsupported"); }
  Result<double> scale_factor() override { return 1.0; }
  Result<void> set_position(fw::PhysicalPosition) override { return nimra::error("unsupported"); }
  Result<void> set_size(fw::PhysicalSize) override { return nimra::error("unsupported"); }
  Result<void> on_event(fw::WindowEventHandler) override { return nimra::error("unsupported"); }

  // Lines such as "12.300 dot.hide", with milliseconds first. The worker thread appends to it
  // during the capture; the main thread reads it after joining the worker.
  std::vector<std::string> journal;

 private:
  // Called with `m_` held, which guards the journal as well as the connection.
  void log(const char* what) { journal.push_back(fmt::format("{:.3f} {}.{}", ms_since(kStart), label_, what)); }
  std::string label_;
  Display* dpy_;
  ::Window w_;
  std::mutex& m_;
};

// There is no event loop: tasks for the main thread run at once on whichever thread asks, and
// events to pages are dropped as if delivered.
class ProbeApp : public fw::AppHandle {
 public:
  // The transparent comparison lets `window` look up a string_view without building a string
  // first.
  std::map<std::string, std::shared_ptr<ProbeWindow>, std::less<>> windows;
  std::shared_ptr<fw::Window> window(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  Result<std::shared_ptr<fw::Window>> create_window(const fw::WindowSpec&) override {
    return nimra::error("unsupported");
  }
  Result<void> emit_all(std::string_view, std::string) override { return {}; }
  std::optional<std::chrono::milliseconds> page_hears_for(std::string_view, std::string_view) override {
    return std::nullopt;  // the probe has no pages
  }
  // Returns after the task has run, although the caller asked for no waiting, so the order of
  // steps in the journal is repeatable.
  void run_on_main(std::function<void()> task) override { run_on_main_sync(task); }
  void run_on_main_sync(const std::function<void()>& task) override {
    // The lock stands in for the single main thread by letting one task run at a time. It is not
    // recursive: a task must not call run_on_main or run_on_main_sync itself.
    std::lock_guard lock(main_);
    task();
  }
  // False even inside a task, since the probe has no thread that plays this part.
  bool on_main_thread() const override { return false; }
  void run_on_main_after(uint32_t, std::function<void()>) override {}  // the probe waits for nothing
  void exit(int) override {}
  void restart() override {}
  const std::string& version() const override { return version_; }
  const std::string& identifier() const override { return identifier_; }

 private:
  std::mutex main_;
  std::string version_ = "0.1.0", identifier_ = "com.nimra.desktop";
};

struct Spec {
  int x, y, w, h;
  unsigned rgb;
};

bool parse_spec(const char* text, Spec& s) {
  // All five fields must be read. The colour is hexadecimal without a prefix:
  // "10,20,300,200,FF8000" gives a 300 by 200 window at 10,20 with rgb 0xFF8000.
  return std::sscanf(text, "%d,%d,%d,%d,%x", &s.x, &s.y, &s.w, &s.h, &s.rgb) == 5;
}

::Window make_window(Display* dpy, const Spec& s, bool managed, const char* title) {
  XSetWindowAttributes a{};
  a.override_redirect = managed ? False : True;
  // The colour is used directly as a pixel value, which fits a visual that stores red, green and
  // blue as 0xRRGGBB.
  a.background_pixel = s.rgb;
  ::Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), s.x, s.y, s.w, s.h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XStoreName(dpy, w, title);
  // The shell's windows tell their process, as GTK's do.
  const long pid = getpid();
  // Xlib takes format 32 data as an array of long, even where a long has 64 bits; that is why
  // `pid` is not kept as a pid_t.
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // Selected before mapping: a MapNotify sent earlier would not reach this client, and the loop
  // below would wait for it forever.
  XSelectInput(dpy, w, StructureNotifyMask);
  XMapRaised(dpy, w);
  for (;;) {
    XEvent ev;
    // Takes events of this window alone from the queue, so those of windows made earlier do not
    // end the wait.
    XWindowEvent(dpy, w, StructureNotifyMask, &ev);
    if (ev.type == MapNotify) break;
  }
  return w;
}

// Waits until the window manager calls `w` the active window (up to five seconds).
bool wait_active(Display* dpy, ::Window w) {
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  for (int i = 0; i < 100; ++i) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // A property that does not exist yet still answers Success, but with no data; that counts as
    // not active yet and is tried again after 50 ms.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      // Format 32 again arrives as longs. The value is copied out before XFree releases the
      // memory.
      const ::Window now = *reinterpret_cast<long*>(data);
      XFree(data);
      if (now == w) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Until the screen has stood still for a while (at most `limit`): the windows' own drawing after
// a change of focus (a terminal's cursor, the window manager's title bars) and, with a
// compositing manager, its repaint of the screen come some time after the change. A window's
// picture is compared with the screen only once both show the same drawing.
bool wait_screen_still(nc::ScreenSource& screen, std::chrono::milliseconds limit) {
  constexpr int kStillSamples = 4;  // the same picture over 300 ms
  const auto until = std::chrono::steady_clock::now() + limit;
  auto box = nc::desktop_bounds(screen);
  if (!box) return false;
  nc::PixelBuffer last;
  int same = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The whole desktop is copied, since a change anywhere on it restarts the count. The limit is
    // tested before each copy, so the last one may end a little after it.
    auto now = screen.copy_rect(box->x, box->y, box->width, box->height);
    if (!now) return false;
    // The first picture meets an empty `last` and counts as 1. Pictures A, A, B, B, B, B count 1,
    // 2, 1, 2, 3, 4 and end the wait at the last one.
    same = now->pixels == last ? same + 1 : 1;
    if (same == kStillSamples) return true;
    last = std::move(now->pixels);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// ---- commands --------------------------------------------------------------------------------

int cmd_monitors() {
  nc::X11ScreenSource screen;
  auto list = nc::list_monitors_checked(screen);
  if (!list) return fail(list.error());
  auto box = nc::desktop_bounds(*list);
  // The desktop box borrows the region writer, with 0 filling the monitor field, since a box that
  // spans monitors belongs to none of them.
  std::printf("{\"monitors\":%s,\"desktop\":%s}\n", nc::write_monitor_infos(nc::describe_monitors(*list)).c_str(),
              box ? nc::write_region({box->x, box->y, box->width, box->height, 0}).c_str() : "null");
  return 0;
}

int cmd_region(char** argv) {
  nc::Region r{std::stoi(argv[0]), std::stoi(argv[1]), uint32_t(std::stoul(argv[2])), uint32_t(std::stoul(argv[3])),
               std::stoull(argv[4])};
  nc::X11ScreenSource screen;
  auto got = nc::capture_region(screen, r);
  if (!got) return fail(got.error());
  // The file is written from the decoded base64 text, so a test that opens it checks the encoding
  // of the answer along with the picture.
  const auto png = base64_decode(got->image);
  if (!write_file(argv[5], png.data(), png.size())) return fail("cannot write the PNG");
  const auto& p = got->pictured;
  // Only the first 20 and last 30 characters of the answer are printed: enough to check how it is
  // framed without repeating the whole image.
  auto answer = nc::respond_capture_region(got->image, r);
  std::printf("{\"monitor\":%zu,\"pictured\":%s,\"answer_head\":%s}\n", got->monitor,
              nc::write_region({p.x, p.y, p.width, p.height, 0}).c_str(),
              json_text(answer->substr(0, 20) + "..." + answer->substr(answer->size() - 30)).c_str());
  return 0;
}

int cmd_decode(char** argv) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::ifstream in(argv[0], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for the length, 4 for the type,
  // 13 of data and 4 for the checksum. The data starts at byte 16 with width and height, which
  // puts the bit depth at 24 and the colour type at 25.
  if (bytes.size() < 33) return fail("not a PNG file");
  // The header as stored, before any conversion.
  const int bit_depth = bytes[24], colour_type = bytes[25];
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return fail(image.message);
  // Set after the header is read, because that call fills in the file's own format. It must come
  // before PNG_IMAGE_SIZE, which then counts four bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return fail(image.message);
  if (!write_file(argv[1], rgba.data(), rgba.size())) return fail("cannot write the pixels");
  std::printf("{\"width\":%u,\"height\":%u,\"bit_depth\":%d,\"colour_type\":%d}\n", image.width, image.height,
              bit_depth, colour_type);
  return 0;
}

int cmd_active_window(int argc, char** argv) {
  const std::string out = argv[0];
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return fail("cannot open the display");
  std::mutex x_mutex;
  ProbeApp app;
  ::Window own = 0;
  std::string screen_too;
  // Windows are made in the order of the arguments, and each is raised as it is mapped, so a later
  // one starts above an earlier one.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--screen-too") == 0) {
      screen_too = argv[i + 1];
      continue;
    }
    Spec s{};
    if (!parse_spec(argv[i + 1], s)) return fail(std::string("bad window spec ") + argv[i + 1]);
    const std::string flag = argv[i];
    if (flag == "--own") {
      own = make_window(dpy, s, true, "Nimra");
      if (!wait_active(dpy, own)) return fail("our own window never became the active one");
    } else {
      // The label is the flag without its dashes, "--dot" giving "dot"; the capture finds the
      // window under that label through ProbeApp::window.
      const std::string label = flag.substr(2);
      app.windows[label] = std::make_shared<ProbeWindow>(label, dpy, make_window(dpy, s, false, "Nimra"), x_mutex);
    }
  }
  auto screen = std::make_shared<nc::X11ScreenSource>();
  if (!screen_too.empty() && !wait_screen_still(*screen, std::chrono::seconds(20))) {
    return fail("the screen never stood still");
  }
  nc::X11WindowSource windows(screen, getpid());
  // `with` holds plain pointers to `windows` and `screen`, so both must live until the worker has
  // been joined.
  nc::ActiveWindowCapture with;
  with.windows = &windows;
  with.screen = screen.get();
  with.own_process_id = getpid();
  std::vector<std::string> pauses;
  with.pause = [&](std::chrono::milliseconds ms) {
    // Noted before the sleep, so a pause is placed where it begins, ahead of the steps that follow
    // it.
    pauses.push_back(fmt::format("{:.3f} pause {}", ms_since(kStart), ms.count()));
    std::this_thread::sleep_for(ms);
  };
  // Like the command, on a worker thread.
  nc::SelectionPayload payload;
  std::thread worker([&] { payload = nc::capture_active_window_blocking(app, with); });
  worker.join();

  std::vector<std::string> journal = pauses;
  std::map<std::string, bool> visible_after;
  for (auto& [label, w] : app.windows) {
    journal.insert(journal.end(), w->journal.begin(), w->journal.end());
    // Asked once the capture is over, so it tells whether a window that was hidden for the picture
    // has been shown again.
    visible_after[label] = *w->is_visible();
  }
  // Compared as numbers, with stod stopping at the space: as text, "100.000" would come before
  // "12.300". Lines with the same time keep their insertion order, pauses first.
  std::stable_sort(journal.begin(), journal.end(),
                   [](const std::string& a, const std::string& b) { return std::stod(a) < std::stod(b); });
  const auto png = base64_decode(payload.image);
  // An empty image is not a failure here: no file is written, and the payload is still printed for
  // the test to judge.
  if (!png.empty() && !write_file(out, png.data(), png.size())) return fail("cannot write the PNG");
  if (!screen_too.empty() && payload.region.width > 0 && payload.region.height > 0) {
    auto pixels = screen->copy_rect(payload.region.x, payload.region.y, payload.region.width, payload.region.height);
    if (!pixels) return fail(pixels.error());
    auto encoded = nc::encode_png(*pixels);
    if (!encoded || !write_file(screen_too, encoded->data(), encoded->size())) return fail("cannot write the screen");
  }
  std::string steps = "[", after = "{";
  // The time is cut off after it has served for sorting, "12.300 dot.hide" becoming "dot.hide", so
  // tests can compare the steps exactly.
  for (const auto& j : journal) steps += (steps.size() > 1 ? "," : "") + json_text(j.substr(j.find(' ') + 1));
  for (const auto& [label, v] : visible_after)
    after += (after.size() > 1 ? "," : "") + json_text(label) + ":" + (v ? "true" : "false");
  // Replaced by its length to keep the output short. This has to come after the image was decoded
  // and written above.
  payload.image = payload.image.empty() ? "" : fmt::format("{} base64 characters", payload.image.size());
  std::printf("{\"payload\":%s,\"steps\":%s],\"visible_after\":%s},\"own\":%lu}\n",
              nc::write_selection_payload(payload).c_str(), steps.c_str(), after.c_str(), own);
  XCloseDisplay(dpy);
  return 0;
}

// Xlib's process-wide handler must never hear of the capture connection's errors.
int global_handler_calls = 0;
int count_global(Display*, XErrorEvent*) {
  ++global_handler_calls;
  return 0;
}

int cmd_x_errors() {
  // Installed before the capture connection is opened, so it covers that connection's whole life.
  // Xlib's default handler would end the process at the first error instead of counting it.
  XSetErrorHandler(count_global);
  auto screen = std::make_shared<nc::X11ScreenSource>();
  auto conn = screen->connection();
  if (!conn) return fail(conn.error());
  // Declared outside the block so that the three outcomes outlast the session; they are printed in
  // the order they were tried.
  std::vector<std::string> seen;
  {
    // A copy from a window that does not exist (GetImage has a reply).
    nc::x11::Connection::Session s(**conn);
    auto bad = nc::x11::grab(s, 0x3fffff0, (*conn)->root_visual(), (*conn)->root_depth(), 0, 0, 10, 10);
    seen.push_back(bad ? "no error" : bad.error());
    // A rectangle that runs off the root window.
    auto off = nc::x11::grab(s, (*conn)->root(), (*conn)->root_visual(), (*conn)->root_depth(),
                             (*conn)->screen_width() - 5, 0, 10, 10);
    seen.push_back(off ? "no error" : off.error());
    // Requests without a reply: freeing a pixmap that is not there, then a sync.
    XFreePixmap(s.dpy(), 0x3fffff1);
    auto e = s.check();
    seen.push_back(e ? (*conn)->describe(*e) : "no error");
  }
  // The screen's copy still works afterwards.
  auto fine = screen->copy_rect(0, 0, 4, 4);
  std::string list = "[";
  for (const auto& t : seen) list += (list.size() > 1 ? "," : "") + json_text(t);
  std::printf("{\"errors\":%s],\"global_handler_calls\":%d,\"copy_after\":%s}\n", list.c_str(), global_handler_calls,
              fine ? "true" : "false");
  return 0;
}

// ---- benchmark -------------------------------------------------------------------------------

struct PngBuffer {
  std::vector<uint8_t> bytes;
};

// The reference: libpng on one thread, zlib level 1, the SUB filter on every row.
std::vector<uint8_t> libpng_z1_sub(const nc::RgbaImage& img) {
  PngBuffer buf;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, since no handler of our own was given.
  // The caller then gets an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &buf,
      [](png_structp p, png_bytep data, size_t n) {
        auto* b = static_cast<PngBuffer*>(png_get_io_ptr(p));
        b->bytes.insert(b->bytes.end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level and filter are settled before the first row is written, since they govern how the rows
  // are compressed.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  // Rows lie next to each other without padding, so row y starts at y * width * 4 bytes.
  for (uint32_t y = 0; y < img.height; ++y) png_write_row(png, img.pixels.data() + size_t(y) * img.width * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return buf.bytes;
}

// Takes a copy, so the caller's list keeps its order; it needs at least one value. For 3, 1, 2, 10
// the sorted middle pair is 2 and 3, giving 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int cmd_bench(int runs) {
  nc::X11ScreenSource screen;
  auto monitors = nc::list_monitors_checked(screen);
  if (!monitors || monitors->empty()) return fail("no monitor to capture");
  const nc::Monitor m = (*monitors)[0];
  std::vector<double> ours, reference;
  size_t our_size = 0, ref_size = 0;
  // Both ways are timed in turn within each round, so a machine that slows down midway affects
  // them alike. With RUNS 5 there are six rounds, and round 0 is dropped.
  for (int i = 0; i < runs + 1; ++i) {  // the first pair warms up and is not counted
    auto t0 = Clock::now();
    auto got = nc::capture_region_png(screen, {m.x, m.y, 0, 0, 0});
    const double a = ms_since(t0);
    if (!got) return fail(got.error());
    our_size = got->size();

    t0 = Clock::now();
    auto pixels = screen.copy_rect(m.x, m.y, uint32_t(m.width), uint32_t(m.height));
    if (!pixels) return fail(pixels.error());
    const auto png = libpng_z1_sub(*pixels);
    std::string text;
    nc::append_base64(text, png);
    // Covers the copy, the encoding and the base64 text, so the reference includes the same work
    // up to the finished text.
    const double b = ms_since(t0);
    ref_size = text.size();
    if (i > 0) {
      ours.push_back(a);
      reference.push_back(b);
    }
  }
  // Where the time goes, once more outside the pairs.
  std::vector<double> copy_ms, encode_ms, base64_ms, single_ms, libpng_ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto pixels = screen.copy_rect(m.x, m.y, uint32_t(m.width), uint32_t(m.height));
    copy_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    auto png = nc::encode_png(*pixels);
    encode_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    (void)nc::encode_png(*pixels, {nullptr, 1});
    single_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    (void)libpng_z1_sub(*pixels);
    libpng_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    std::string text;
    nc::append_base64(text, *png);
    base64_ms.push_back(ms_since(t0));
  }
  // Goes to standard error, because standard output must hold nothing but the JSON object.
  std::fprintf(stderr, "copy %.2f ms, encode %.2f ms (one strip %.2f, libpng %.2f), base64 %.2f ms\n", median(copy_ms),
               median(encode_ms), median(single_ms), median(libpng_ms), median(base64_ms));
  std::printf(
      "{\"width\":%d,\"height\":%d,\"capture_ms\":%.2f,\"libpng_z1_sub_ms\":%.2f,\"capture_base64\":%zu,"
      "\"libpng_base64\":%zu,\"threads\":%zu}\n",
      m.width, m.height, median(ours), median(reference), our_size, ref_size, nimra::ThreadPool::compute().size() + 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: capture_probe monitors|region|decode|active-window|x-errors|bench ...");
  const std::string cmd = argv[1];
  if (cmd == "monitors") return cmd_monitors();
  // The counts include the program and the command: region takes six more arguments, hence 8. A
  // known command with a wrong count falls through to the last line.
  if (cmd == "region" && argc == 8) return cmd_region(argv + 2);
  if (cmd == "decode" && argc == 4) return cmd_decode(argv + 2);
  // Both values are shifted by two, so the output path becomes argv[0] and the pairs of flag and
  // value start at 1.
  if (cmd == "active-window" && argc >= 3) return cmd_active_window(argc - 2, argv + 2);
  if (cmd == "x-errors") return cmd_x_errors();
  if (cmd == "bench" && argc == 3) return cmd_bench(std::stoi(argv[2]));
  return fail("unknown command or wrong arguments: " + cmd);
}
