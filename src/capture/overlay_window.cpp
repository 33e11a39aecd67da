#include "capture/overlay_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/desktop_box.h"
#include "capture/overlay_backdrop.h"
#include "capture/overlay_fullscreen.h"
#include "capture/overlay_hint.h"
#include "capture/region_capture.h"
#include "capture/screen_source.h"
#include "capture/still_request.h"
#include "common/log.h"
#include "events/shell_events.h"

namespace nimra::capture {

fw::WindowSpec overlay_window_spec(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  fw::WindowSpec spec;
  spec.label = "overlay";
  spec.url = "index.html#/overlay";
  spec.title = "Select a region";
  spec.position = fw::PhysicalPosition{x, y};
  spec.physical_size = fw::PhysicalSize{width, height};
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focused = true;
  spec.skip_taskbar = true;
  spec.shadow = false;
  spec.visible = true;
  spec.resizable = true;
  return spec;
}

namespace {

// How long an overlay made ahead of the pages' open_overlay waits for it.
constexpr uint32_t kPreparedOverlayMs = 3000;

// The page's layer tint (.select-overlay in the stylesheet): the window's backdrop carries it
// from the start, blended as the page blends it.
constexpr fw::Window::Tint kLayerTint{0x08, 0x0c, 0x12, 0x59};

// Who the open overlay is for. Every window asks for it on a press of the capture hotkey, and
// each request waits for its end: the end is told to all of them at once when the overlay goes
// (kSelectionEnded), and a request that gives up waiting closes it only when no other window
// has asked for it since.
struct OverlaySession {
  const void* overlay = nullptr;   // the window these are for; nullptr: none open
  std::vector<std::string> asks;   // the windows that asked for it, in order ("" the shell's own)
  bool press = false;              // opened for a press of the capture hotkey
  bool ended = false;              // its end has been told
  bool press_pending = false;      // a press's overlay is on its way (its picture comes later)
  bool press_ended = false;        // the last press's overlay has come and gone
  uint32_t box_width = 0;          // the overlay's size, physical pixels
  uint32_t box_height = 0;
  bool backdrop = false;           // it shows a backdrop of the X server's (a hint may be laid on it)
  bool hint_laid = false;          // its backdrop carries the page's idle hint
  int scale = 1;                   // its scale factor
};

int window_scale(fw::Window& window) {
  auto scale = window.scale_factor();
  return scale && *scale >= 1 ? static_cast<int>(std::lround(*scale)) : 1;
}

std::shared_ptr<OverlaySession> overlay_session(fw::AppHandle& app) {
  if (auto held = app.state<OverlaySession>()) return held;
  auto held = std::make_shared<OverlaySession>();
  app.manage(held);
  return held;
}

// Tells every window that the selection is over, once per overlay.
void end_overlay_session(fw::AppHandle& app, OverlaySession& session) {
  if (!session.overlay || session.ended) return;
  session.ended = true;
  if (session.press) session.press_ended = true;
  (void)events::emit_json(app, events::kSelectionEnded, "null");
}

void begin_overlay_session(fw::AppHandle& app, const std::shared_ptr<fw::Window>& window, const DesktopBox& box) {
  auto session = overlay_session(app);
  // One that was open before and went without a close of ours (the window system's) ends now.
  end_overlay_session(app, *session);
  session->overlay = window.get();
  session->box_width = box.width;
  session->box_height = box.height;
  session->backdrop = false;
  session->hint_laid = false;
  session->asks.clear();
  session->ended = false;
  session->press = std::exchange(session->press_pending, false);
  std::weak_ptr<OverlaySession> weak = session;
  const void* mine = window.get();
  (void)window->on_event([&app, weak, mine](const fw::WindowEvent& e) {
    if (e.kind != fw::WindowEvent::Kind::Destroyed) return;
    auto current = weak.lock();
    if (current && current->overlay == mine) end_overlay_session(app, *current);
  });
}

// What the overlay window shows from its map, before its page has painted.
enum class Backdrop {
  None,    // nothing: it maps at once, clear, and its page paints the picture
  Screen,  // the screen under the box, copied on the X server (an X server that shows the desktop)
  Picture  // the desktop's own picture of the screen (a Wayland session's, whose X screen lacks
           // the desktop's own windows)
};

// Makes the overlay window over `box`. With a backdrop the window is mapped only once the
// screen under `box` (or `picture` of it), dimmed as the page dims it, is its background, so
// from its first frame on it shows the dimmed screen, never black or an empty page, and its
// page's load is not waited for. Made with a backdrop but not `shown`, it waits hidden, its
// page not loaded, for a show.
Result<std::shared_ptr<fw::Window>> make_overlay_window(fw::AppHandle& app, const DesktopBox& box, Backdrop backdrop,
                                                        StillScreen* picture = nullptr, bool shown = true) {
  fw::WindowSpec spec = overlay_window_spec(box.x, box.y, box.width, box.height);
  // Where the desktop would animate it in and hold it below its bar, it maps past the window
  // manager, whole in its first frame; with nothing to show yet from the map, it is managed.
  spec.unmanaged = backdrop == Backdrop::Picture && overlay_mapping(app) == OverlayMapping::Unmanaged;
  // The window maps with the picture as its background, painted by the X server itself; its
  // page loads and paints over it later. Mapped at once, it would show black (no compositing
  // manager) or a frame of nothing until the page has painted.
  spec.visible = backdrop == Backdrop::None;
  spec.page_waits_for_show = !shown;
  // Its first frames are the backdrop, the X server's own: its view and page come once it is
  // mapped, not before.
  spec.view_after_map = backdrop != Backdrop::None;
  auto created = app.create_window(spec);
  if (!created) return created;
  begin_overlay_session(app, *created, box);
  // On screen and focused long before its page has loaded: an Escape or a drag meanwhile is
  // the user's all the same. The page takes what was kept once it listens (overlay_backdrop).
  std::weak_ptr<fw::Window> weak = *created;
  (void)(*created)->hold_early_input([&app, weak] {
    auto overlay = weak.lock();
    if (overlay && app.window("overlay") == overlay) close_selection_overlay(app);
  });
  if (spec.visible) return created;
  Result<void> set;
  if (backdrop == Backdrop::Screen) {
    set = (*created)->set_backdrop_from_screen(fw::PhysicalPosition{box.x, box.y},
                                               fw::PhysicalSize{box.width, box.height}, kLayerTint);
  } else {
    const RgbaImage& image = picture->picture();
    auto words = picture->backdrop_words();
    set = image.width == box.width && image.height == box.height && words
              ? (*created)->set_backdrop_from_picture(words, fw::PhysicalSize{box.width, box.height}, kLayerTint)
              : Result<void>(error("the picture is not of the overlay's size"));
    // On the server now: the words are not needed again.
    picture->drop_backdrop();
  }
  auto session = overlay_session(app);
  if (set) {
    session->backdrop = true;
    // The hint its page drew last time, where the page draws it: on screen with the dimmed
    // picture from the map. Without one the hint comes with the page.
    session->scale = window_scale(**created);
    if (const KeptHint* hint = overlay_hints(app).for_box(box.width, box.height, session->scale)) {
      session->hint_laid = (*created)->lay_on_backdrop(hint->patch).ok();
    }
  } else if (backdrop == Backdrop::Screen) {
    (void)(*created)->close();
    return error(set.error());
  } else {
    // Shown as it would be without one: its page paints the picture once it has loaded.
    log_err("the selection overlay shows its picture only with its page: " + set.error());
  }
  if (!shown) return created;
  if (auto made_visible = (*created)->show(); !made_visible) {
    (void)(*created)->close();
    return error(made_visible.error());
  }
  return created;
}

std::shared_ptr<OverlayStill> overlay_still(fw::AppHandle& app) {
  if (auto held = app.state<OverlayStill>()) return held;
  auto held = std::make_shared<OverlayStill>();
  app.manage(held);
  return held;
}

std::shared_ptr<StillRequest> still_request(fw::AppHandle& app) {
  if (auto request = app.state<StillRequest>()) return request;
  auto request = std::make_shared<StillRequest>();
  app.manage(request);
  return request;
}

bool show_existing_overlay(fw::AppHandle& app) {
  auto overlay = app.window("overlay");
  if (!overlay) return false;
  (void)overlay->show();
  (void)overlay->set_focus();
  return true;
}

}  // namespace

void take_overlay_picture(fw::AppHandle& app, std::function<void(Result<std::shared_ptr<StillScreen>>)> done) {
  auto source = app.state<ScreenSource>();
  if (!source) return done(error("could not enumerate monitors: the screen cannot be read"));
  auto later = app.state<AsyncPicture>();
  still_request(app)->take(*source, later.get(), std::move(done));
}

// The picture belongs to this overlay: it goes with the window, however that is closed.
void hold_with_window(fw::Window& window, const std::shared_ptr<OverlayStill>& held,
                      const std::shared_ptr<StillScreen>& still) {
  std::weak_ptr<OverlayStill> weak = held;
  std::weak_ptr<StillScreen> mine = still;
  (void)window.on_event([weak, mine](const fw::WindowEvent& e) {
    if (e.kind != fw::WindowEvent::Kind::Destroyed) return;
    auto current = weak.lock();
    if (current && !mine.expired() && current->get() == mine.lock()) current->clear();
  });
}

Result<void> create_overlay_window(fw::AppHandle& app, const DesktopBox& box, std::shared_ptr<StillScreen> still) {
  // The page asks for the picture once it has loaded, a hundred milliseconds and more from
  // now: its PNG is made meanwhile, off the main thread, which makes the window and serves the
  // page's load.
  if (still) still->encode_for_page_soon();
  auto held = overlay_still(app);
  held->set(still);
  keep_overlay_fullscreen(app);
  const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  // Turned into the backdrop's pixels on the compute pool while the window is made.
  if (still && wayland) still->backdrop_soon();
  // The box is the picture's own (open_selection_overlay reads it with the picture). In a
  // Wayland session the X server's screen lacks the desktop's own windows: the desktop's
  // picture is the backdrop.
  const Backdrop backdrop = !still ? Backdrop::None : wayland ? Backdrop::Picture : Backdrop::Screen;
  auto created = make_overlay_window(app, box, backdrop, still.get());
  if (!created) {
    held->clear();
    return error("could not open the selection overlay: " + created.error());
  }
  if (still) hold_with_window(**created, held, still);
  // The framework keeps the window; it lives until a close destroys it.
  return {};
}

namespace {

// On an X server whose pictures the screen source reads back: the window maps at once with
// the screen as its backdrop, copied on the server, and the picture that selections are cut
// from is read back from that same copy, so it is exactly what the user selects on. Taking it
// before the window (a copy through this process, 10 ms, and 40 to 60 ms when the shared
// segment is new) delayed every overlay. Read at once after the show, it still held up the
// first press after a while: the server does one request at a time, and the window manager's
// work for the map waited behind a read into a new segment. So it is read when it is first
// asked for: by the overlay's page, once it has loaded, or by a capture.
Result<std::shared_ptr<fw::Window>> open_over_server_picture(fw::AppHandle& app, std::shared_ptr<ScreenSource> source,
                                                             bool shown = true) {
  auto monitors = list_monitors_checked(*source);
  if (!monitors) return error(monitors.error());
  auto box = desktop_bounds(*monitors);
  if (!box) return error(box.error());
  auto held = overlay_still(app);
  held->clear();
  keep_overlay_fullscreen(app);
  auto created = make_overlay_window(app, *box, Backdrop::Screen, nullptr, shown);
  if (!created) return error("could not open the selection overlay: " + created.error());
  fw::Window& window = **created;
  std::weak_ptr<fw::Window> weak_window = *created;
  std::weak_ptr<OverlayStill> weak_held = held;
  const void* owner = &window;
  held->set_pending(owner,
                    [weak_window, source, monitors = std::move(*monitors),
                     box = *box]() mutable -> Result<std::shared_ptr<StillScreen>> {
                      auto overlay = weak_window.lock();
                      if (!overlay) return error("screen capture failed: the overlay is gone");
                      auto pixmap = overlay->backdrop_source();
                      Result<RgbaImage> picture = pixmap ? source->copy_pixmap(*pixmap, box.width, box.height)
                                                         : Result<RgbaImage>(error(pixmap.error()));
                      overlay->drop_backdrop_source();
                      if (!picture) return error("screen capture failed: " + picture.error());
                      auto still = StillScreen::of(std::move(monitors), box, std::move(*picture));
                      if (!still) return error(still.error());
                      return still;
                    });
  // The picture goes with the window, read or not, however that is closed.
  (void)window.on_event([weak_held, owner](const fw::WindowEvent& e) {
    if (e.kind != fw::WindowEvent::Kind::Destroyed) return;
    if (auto held = weak_held.lock()) held->clear_of(owner);
  });
  return created;
}

bool reads_server_pictures(fw::AppHandle& app, const ScreenSource& source) {
  const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  return choose_overlay_backdrop(app.compositor_present(), wayland) == OverlayBackdrop::StillPicture && !wayland &&
         !app.state<AsyncPicture>() && source.reads_pixmaps();
}

}  // namespace

void prepare_selection_overlay(fw::AppHandle& app) {
  if (app.window("overlay")) return;
  auto source = app.state<ScreenSource>();
  if (!source || !reads_server_pictures(app, *source)) return;
  // A failure here is the pages' to hear: their open_overlay tries again and answers it.
  auto made = open_over_server_picture(app, source, false);
  if (!made) return;
  std::weak_ptr<fw::Window> weak = *made;
  app.run_on_main_after(kPreparedOverlayMs, [weak] {
    auto overlay = weak.lock();
    if (!overlay) return;
    // Never asked for: nobody has seen it, and its picture is of a moment long gone.
    if (auto visible = overlay->is_visible(); visible && !*visible) (void)overlay->close();
  });
}

void open_selection_overlay(fw::AppHandle& app, OverlayOpened done) {
  if (show_existing_overlay(app)) return done({});
  auto source = app.state<ScreenSource>();
  if (!source) return done(error("could not enumerate monitors: the screen cannot be read"));

  if (reads_server_pictures(app, *source)) {
    auto opened = open_over_server_picture(app, source);
    return done(opened ? Result<void>{} : Result<void>(error(opened.error())));
  }
  const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (choose_overlay_backdrop(app.compositor_present(), wayland) == OverlayBackdrop::StillPicture) {
    // Taken before the overlay maps, so the overlay is not in it.
    auto box = desktop_bounds(*source);
    if (!box) return done(error(box.error()));
    take_overlay_picture(app, [&app, done = std::move(done)](Result<std::shared_ptr<StillScreen>> still) {
      // An earlier caller of the same picture has opened it meanwhile.
      if (show_existing_overlay(app)) return done({});
      if (!still) return done(error("could not open the selection overlay: " + still.error()));
      const DesktopBox box = (*still)->box();  // the same box, read once more with the picture
      done(create_overlay_window(app, box, *still));
    });
    return;
  }
  auto bounds = desktop_bounds(*source);
  if (!bounds) return done(error(bounds.error()));
  overlay_still(app)->clear();
  done(create_overlay_window(app, *bounds, nullptr));
}

Result<void> open_selection_overlay(fw::AppHandle& app) {
  auto at_once = std::make_shared<std::optional<Result<void>>>();
  auto returned = std::make_shared<bool>(false);
  open_selection_overlay(app, [at_once, returned](Result<void> opened) {
    if (!*returned) {
      *at_once = std::move(opened);
    } else if (!opened) {
      log_err(opened.error());
    }
  });
  *returned = true;
  return at_once->has_value() ? std::move(**at_once) : Result<void>{};
}

void open_selection_overlay_at_press(fw::AppHandle& app, OverlayOpened done) {
  auto session = overlay_session(app);
  session->press_ended = false;
  if (app.window("overlay") && session->overlay) {
    session->press = true;
  } else {
    session->press_pending = true;
  }
  // The pages answer the press with open_overlay only once their scripts get to it, which on a
  // busy machine is tens of milliseconds later; an Escape pressed meanwhile went to whatever
  // window had the keyboard before the overlay.
  prepare_selection_overlay(app);
  open_selection_overlay(app, std::move(done));
}

Result<std::shared_ptr<StillScreen>> overlay_still_picture(fw::AppHandle& app) {
  auto held = app.state<OverlayStill>();
  if (!held) return std::shared_ptr<StillScreen>();
  auto still = held->get_or_read();
  if (!still) {
    // An overlay that cannot have its picture shows nothing that can be selected.
    log_err("the selection overlay is closed: " + still.error());
    if (auto overlay = app.window("overlay")) (void)overlay->close();
  }
  return still;
}

void drop_overlay_still(fw::AppHandle& app) {
  if (auto held = app.state<OverlayStill>()) held->clear();
}

void close_selection_overlay(fw::AppHandle& app) {
  if (auto overlay = app.window("overlay")) {
    // Told before the window goes: a page's next request, made once it has heard of this end,
    // must find no overlay of this one's left.
    if (auto session = app.state<OverlaySession>(); session && session->overlay == overlay.get()) {
      end_overlay_session(app, *session);
    }
    (void)overlay->close();
  }
  drop_overlay_still(app);
}

void note_overlay_asked(fw::AppHandle& app, const std::string& label) {
  auto overlay = app.window("overlay");
  auto session = app.state<OverlaySession>();
  if (overlay && session && session->overlay == overlay.get()) session->asks.push_back(label);
}

void close_overlay_asked_by(fw::AppHandle& app, const std::string& label) {
  auto overlay = app.window("overlay");
  if (!overlay) return drop_overlay_still(app);
  auto session = app.state<OverlaySession>();
  if (session && session->overlay == overlay.get()) {
    const auto& asks = session->asks;
    const auto last = std::find(asks.rbegin(), asks.rend(), label);
    // A window that asked for it before another did: that one still waits for it.
    if (last != asks.rend() && std::any_of(asks.rbegin(), last, [&](const std::string& l) { return l != label; })) {
      return;
    }
  }
  close_selection_overlay(app);
}

bool press_selection_ended(fw::AppHandle& app) {
  auto session = app.state<OverlaySession>();
  return session && session->press_ended;
}

OverlayHintState overlay_hint_state(fw::AppHandle& app) {
  auto overlay = app.window("overlay");
  auto session = app.state<OverlaySession>();
  OverlayHintState state;
  const bool current = overlay && session && session->overlay == overlay.get();
  state.keeps = current && session->backdrop;
  state.laid = state.keeps && session->hint_laid;
  if (state.keeps) state.key = overlay_hints(app).key();
  return state;
}

void picture_overlay_hint(fw::AppHandle& app, std::optional<OverlayHintPicture> picture, OverlayOpened done) {
  auto overlay = app.window("overlay");
  auto session = app.state<OverlaySession>();
  if (!overlay || !session || session->overlay != overlay.get()) return done({});
  const auto lift = [&app](const void* mine) {
    auto overlay = app.window("overlay");
    auto session = app.state<OverlaySession>();
    if (!overlay || !session || session->overlay != mine || overlay.get() != mine) return;
    // The page draws its own hint from now on.
    overlay->lift_backdrop_patch();
    session->hint_laid = false;
  };
  if (!picture) {
    lift(overlay.get());
    return done({});
  }
  const void* mine = overlay.get();
  const uint32_t box_width = session->box_width, box_height = session->box_height;
  const int scale = session->scale;
  overlay->snapshot_page(
      fw::PhysicalPosition{picture->x, picture->y}, fw::PhysicalSize{picture->width, picture->height},
      [&app, lift, mine, box_width, box_height, scale, key = std::move(picture->key),
       done = std::move(done)](Result<fw::BackdropPatch> shot) mutable {
        if (!shot) return done(error(shot.error()));
        if (!is_lone_pill(*shot)) return done(error("the overlay's page drew more than its hint there"));
        if (!lies_inside(*shot, box_width, box_height)) return done(error("the overlay's hint lies outside the overlay"));
        overlay_hints(app).keep(KeptHint{std::move(key), box_width, box_height, scale, std::move(*shot)});
        lift(mine);
        done({});
      });
}

void overlay_page_listens(fw::AppHandle& app) {
  if (auto overlay = app.window("overlay")) overlay->release_early_input();
}

}  // namespace nimra::capture
