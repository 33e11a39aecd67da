/*
 * Takes a picture of the window the user is working in, or of the screen when no window can be
 * pictured, and answers a command with it as a payload. The command posts the work to a pool,
 * where the window list is read, a window of another program is chosen, and its picture is encoded
 * as PNG and then base64. If no window qualifies or its capture fails, the shell's own windows are
 * hidden on the main thread, the screen is captured and they are shown again. Expected failures
 * travel inside the payload's error text; only exceptions and cancellation reject the command.
 */
#include "capture/active_window.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <string_view>
#include <thread>

#include "capture/base64.h"
#include "capture/desktop_box.h"
#include "capture/record_writers.h"
#include "capture/region_capture.h"
#include "common/log.h"
#include "common/thread_pool.h"

namespace nimra::capture {
namespace {

// The code points with Unicode's White_Space property. Zero-width space (U+200B) is not one of
// them, so a title made only of it counts as text.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

// Decodes the UTF-8 sequence at `i` (one byte of anything malformed); answers its length.
size_t decode_at(std::string_view s, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte tells the length; 0 marks a byte that cannot start a sequence, such as a stray
  // continuation byte.
  size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    cp = 0xfffd;
    return 1;
  }
  // The shift leaves just the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3
  // and 4. For E3 80 80, cp goes 0x3, 0xc0, 0x3000, the ideographic space.
  cp = len == 1 ? c : c & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) {
      cp = 0xfffd;
      return 1;
    }
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  return len;
}

// Empty text is blank. A malformed byte decodes to U+FFFD, which is not white space, so a title
// with broken encoding is not blank.
bool blank(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    i += decode_at(text, i, cp);
    if (!is_white_space(cp)) return false;
  }
  return true;
}

bool owned_by(DesktopWindow& window, int64_t own_process_id) {
  // A window whose owner cannot be read is taken as another program's: the shell's own
  // windows always say who they belong to.
  auto pid = window.process_id();
  return pid.ok() && *pid == own_process_id;
}

SelectionPayload failed(std::string text) {
  SelectionPayload p;
  p.error = std::move(text);
  return p;
}

SelectionPayload screen_fallback(fw::AppHandle& app, const ActiveWindowCapture& with) {
  if (with.screen == nullptr) return failed("could not enumerate monitors: the screen cannot be read");
  auto box = desktop_bounds(*with.screen);
  if (!box) return failed(box.error());

  // Labels rather than window handles are kept, and each window is looked up again before it is
  // shown, so one that has gone in the meantime is skipped. Both lambdas use this list by
  // reference and rely on run_on_main_sync returning only after they have run.
  std::vector<std::string> hidden;
  app.run_on_main_sync([&] {
    for (const char* label : kWindowsOutOfThePicture) {
      auto window = app.window(label);
      if (!window) continue;
      auto visible = window->is_visible();
      // A window that was not visible is left out of the list; otherwise the capture would end by
      // showing a window the user had closed or never opened.
      if (!visible.ok() || !*visible) continue;
      (void)window->hide();  // remembered even when hiding fails: showing it again is harmless
      hidden.emplace_back(label);
    }
  });
  if (!hidden.empty() && with.pause) with.pause(std::chrono::milliseconds(120));

  auto captured = capture_region(*with.screen, Region{box->x, box->y, box->width, box->height, 0}, with.png);

  // The windows come back before the result is looked at, so a failed capture does not leave them
  // hidden.
  if (!hidden.empty()) {
    app.run_on_main_sync([&] {
      for (const auto& label : hidden) {
        if (auto window = app.window(label)) (void)window->show();
      }
    });
  }
  if (!captured) return failed(captured.error());

  SelectionPayload p;
  p.image = std::move(captured->image);
  // The monitor that is pictured, so that the region always matches the image.
  p.region = Region{captured->pictured.x, captured->pictured.y, captured->pictured.width, captured->pictured.height, 0};
  p.window_title = "Whole screen";
  return p;
}

// Answers a responder once: with what the task produced, or, when the task is destroyed without
// having answered (a pool that stopped before running it), with the cancellation.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::shared_ptr<fw::Responder> responder) : responder_(std::move(responder)) {}
  ~AnswerOnce() {
    // exchange returns the previous value, so among resolve, reject and this destructor only the
    // first to arrive sees false and reaches the responder.
    if (!answered_.exchange(true)) {
      responder_->reject("could not capture the active window: the capture was cancelled before it ran");
    }
  }
  void resolve(std::string json) {
    if (!answered_.exchange(true)) responder_->resolve(std::move(json));
  }
  void reject(std::string text) {
    if (!answered_.exchange(true)) responder_->reject(std::move(text));
  }

 private:
  std::shared_ptr<fw::Responder> responder_;
  std::atomic<bool> answered_{false};
};

ThreadPool& blocking_pool() {
  // Lives as long as the process, like the compute pool: a capture may still be waiting on the
  // main thread when static destructors run.
  static ThreadPool* pool = new ThreadPool(4);
  return *pool;
}

}  // namespace

bool keep_in_window_list(const WindowTraits& t, int64_t own_process_id) {
  if (!t.shown) return false;
  if (t.kind == WindowKind::Tool && (!t.title || t.title->empty())) return false;
  // An unknown owner does not exclude a window here, in line with owned_by; an unknown frame does,
  // in the last test.
  if (t.process_id && *t.process_id == own_process_id) return false;
  if (t.kind == WindowKind::Desktop || t.kind == WindowKind::Dock) return false;
  return t.frame && t.frame->width > 0 && t.frame->height > 0;
}

// A property that cannot be read rules the window out. The size limit is inclusive: 64 x 64
// passes, 63 x 500 does not.
bool is_capturable_window(DesktopWindow& window) {
  auto title = window.title();
  if (!title.ok() || blank(*title)) return false;
  auto minimized = window.minimized();
  if (!minimized.ok() || *minimized) return false;
  auto frame = window.frame();
  if (!frame.ok()) return false;
  return frame->width >= 64 && frame->height >= 64;
}

// Prefers the foreground window, then takes the first suitable one in list order. If the
// foreground window is the shell's own, the first pass skips it: with the shell's window 5 in
// front and an editor's window 7 behind it in the list, the second pass returns 7. Null when
// nothing qualifies.
std::shared_ptr<DesktopWindow> choose_active_window(const std::vector<std::shared_ptr<DesktopWindow>>& list,
                                                    WindowSource& source, int64_t own_process_id) {
  for (const auto& window : list) {
    auto foreground = source.foreground_window();
    if (!foreground.ok() || *foreground == 0 || *foreground != window->id()) continue;
    if (owned_by(*window, own_process_id)) continue;
    if (is_capturable_window(*window)) return window;
  }
  for (const auto& window : list) {
    if (!owned_by(*window, own_process_id) && is_capturable_window(*window)) return window;
  }
  return nullptr;
}

// An unreadable window list is reported as an error, without trying the screen. The screen is used
// when no window qualifies or when picturing or encoding the chosen one fails; that failure goes
// to the log only.
SelectionPayload capture_active_window_blocking(fw::AppHandle& app, const ActiveWindowCapture& with) {
  if (with.windows == nullptr) return failed("could not list windows: the window system cannot be read");
  auto list = with.windows->windows();
  if (!list) return failed("could not list windows: " + list.error());

  if (auto chosen = choose_active_window(*list, *with.windows, with.own_process_id)) {
    std::string failure;
    auto picture = chosen->picture();
    if (!picture) {
      failure = "could not capture that window: " + picture.error();
    } else if (auto png = encode_png(*picture, with.png); !png) {
      failure = png.error();
    } else {
      SelectionPayload p;
      p.image.reserve(base64_length(png->size()));
      append_base64(p.image, *png);
      // Frame, name and title are extras: if one cannot be read, its field keeps its default and
      // the picture is still returned. Sizes are clamped before the cast, as a width of -1 would
      // become 4294967295.
      if (auto frame = chosen->frame()) {
        p.region = Region{frame->x, frame->y, static_cast<uint32_t>(std::max(frame->width, 0)),
                          static_cast<uint32_t>(std::max(frame->height, 0)), 0};
      }
      if (auto name = chosen->application_name()) p.application = std::move(name.value());
      if (auto title = chosen->title()) p.window_title = std::move(title.value());
      return p;
    }
    log_err("window capture failed, falling back to the screen: " + failure);
  }
  return screen_fallback(app, with);
}

SelectionPayload capture_active_window_blocking(fw::AppHandle& app) {
  auto windows = app.state<WindowSource>();
  auto screen = app.state<ScreenSource>();
  ActiveWindowCapture with;
  // Raw pointers: the two locals above own the sources and must live until the capture returns. A
  // source that is not registered arrives as null and is handled there.
  with.windows = windows.get();
  with.screen = screen.get();
  with.own_process_id = ::getpid();
  with.pause = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return capture_active_window_blocking(app, with);
}

// Returns without waiting for the picture. The task keeps a reference to app, so app has to
// outlive every queued capture.
void capture_active_window_command(fw::AppHandle& app, std::shared_ptr<fw::Responder> responder) {
  auto answer = std::make_shared<AnswerOnce>(std::move(responder));
  // If the pool has stopped, the task is destroyed unrun and `answer` reports the cancellation.
  (void)blocking_pool().post([&app, answer] {
    try {
      // A payload carrying an error text is resolved too, so the caller has to look at that field.
      answer->resolve(write_selection_payload(capture_active_window_blocking(app)));
    } catch (const std::exception& e) {
      answer->reject(std::string("could not capture the active window: ") + e.what());
    } catch (...) {
      answer->reject("could not capture the active window: the capture task failed");
    }
  });
}

}  // namespace nimra::capture
