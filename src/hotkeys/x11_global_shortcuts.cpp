#include "hotkeys/x11_global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/x11_hooks.h"
#include "hotkeys/event_clock.h"
#include "hotkeys/grab_matcher.h"

namespace nimra::hotkeys {
namespace {

// Collects the X errors of the requests made while it lives; every other error goes on to the
// handler that was installed before (GDK's). XSetErrorHandler is process-wide, but the grabs
// are made on the main thread only, which is also the only user of this display.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), first_serial_(NextRequest(display)) {
    XSync(display_, False);  // earlier requests' errors belong to their owners, not to us
    first_serial_ = NextRequest(display_);
    previous_trap_ = current_;
    current_ = this;
    previous_handler_ = XSetErrorHandler(&ErrorTrap::on_error);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_handler_);
    current_ = previous_trap_;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server's answers so far; the first error code seen, or 0.
  int sync() {
    XSync(display_, False);
    return first_error_;
  }

 private:
  static int on_error(Display* display, XErrorEvent* event) {
    ErrorTrap* trap = current_;
    if (trap && trap->display_ == display && event->serial >= trap->first_serial_) {
      if (trap->first_error_ == 0) trap->first_error_ = event->error_code;
      return 0;
    }
    return trap && trap->previous_handler_ ? trap->previous_handler_(display, event) : 0;
  }

  static inline ErrorTrap* current_ = nullptr;
  Display* display_;
  unsigned long first_serial_;
  ErrorTrap* previous_trap_ = nullptr;
  XErrorHandler previous_handler_ = nullptr;
  int first_error_ = 0;
};

std::optional<KeySym> keysym_for(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return XK_a + (code[3] - 'A');
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    return XK_0 + (code[5] - '0');
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const int n = std::stoi(code.substr(1));
    if (n >= 1 && n <= 12) return XK_F1 + (n - 1);
  }
  static const std::map<std::string, KeySym> named = {
      {"Space", XK_space},      {"Escape", XK_Escape},       {"Enter", XK_Return},
      {"Tab", XK_Tab},          {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
      {"Insert", XK_Insert},    {"Home", XK_Home},           {"End", XK_End},
      {"PageUp", XK_Prior},     {"PageDown", XK_Next},       {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right}, {"ArrowUp", XK_Up},          {"ArrowDown", XK_Down},
  };
  if (auto it = named.find(code); it != named.end()) return it->second;
  return std::nullopt;
}

// The modifier bit that carries `keysym` in the server's current modifier map, or `fallback`.
unsigned modifier_bit(Display* display, KeySym keysym, unsigned fallback) {
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return fallback;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return fallback;
  unsigned found = 0;
  for (int mod = 0; mod < 8 && !found; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == keycode) {
        found = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return found ? found : fallback;
}

}  // namespace

class X11KeyGrabber : public GlobalShortcuts {
 public:
  X11KeyGrabber(fw::AppHandle& app, ShortcutHandler handler) : app_(app), handler_(std::move(handler)) {}
  ~X11KeyGrabber() override {
    if (hooks_ && filter_id_) hooks_->remove_event_filter(filter_id_);
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    if (auto ready = connect(); !ready) return ready;
    const std::string what = describe_shortcut(shortcut);
    const auto keysym = keysym_for(shortcut.code);
    if (!keysym) return error("the key " + shortcut.code + " of " + what + " is not known");
    const KeyCode keycode = XKeysymToKeycode(display_, *keysym);
    if (keycode == 0) return error("the keyboard has no key for " + what);

    unsigned modifiers = 0;
    if (shortcut.modifiers & kControl) modifiers |= ControlMask;
    if (shortcut.modifiers & kShift) modifiers |= ShiftMask;
    if (shortcut.modifiers & kAlt) modifiers |= alt_mask_;
    if (shortcut.modifiers & kSuper) modifiers |= super_mask_;
    if (matcher_->holds(keycode, modifiers)) return error(what + " is already registered");

    const std::vector<unsigned> variants = lock_variants(modifiers);
    int failure = 0;
    {
      ErrorTrap trap(display_);
      for (unsigned variant : variants) {
        XGrabKey(display_, keycode, modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
      }
      failure = trap.sync();
      if (failure) {
        // Some variants may have been granted before one was refused: give them all back, so a
        // half-registered combination does not swallow keys for nothing.
        for (unsigned variant : variants) XUngrabKey(display_, keycode, modifiers | variant, root_);
        trap.sync();
      }
    }
    if (failure == BadAccess) return error(what + " is already taken by another program");
    if (failure) {
      char text[128] = {};
      XGetErrorText(display_, failure, text, sizeof text);
      return error("the X server refused to grab " + what + " (" + text + ")");
    }
    matcher_->add({keycode, modifiers, shortcut});
    return {};
  }

 private:
  Result<void> connect() {
    if (display_) return {};
    hooks_ = app_.x11();
    if (!hooks_ || !hooks_->display()) return error("there is no X display");
    display_ = hooks_->display();
    root_ = hooks_->root_window();
    // Held keys then repeat as presses only; without it every repeat would also look like a
    // release and end push-to-talk while the key is still down.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    alt_mask_ = modifier_bit(display_, XK_Alt_L, Mod1Mask);
    super_mask_ = modifier_bit(display_, XK_Super_L, Mod4Mask);
    num_lock_mask_ = modifier_bit(display_, XK_Num_Lock, Mod2Mask);
    scroll_lock_mask_ = modifier_bit(display_, XK_Scroll_Lock, Mod5Mask);
    int first_event = 0, first_error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &input_opcode_, &first_event, &first_error)) input_opcode_ = -1;
    matcher_.emplace(ControlMask | ShiftMask | alt_mask_ | super_mask_);
    matcher_->set_repeat_rate(repeat_rate());
    filter_id_ = hooks_->add_event_filter([this](XEvent& event) { return on_event(event); });
    return {};
  }

  // Every combination of the lock modifiers that is not one of the binding's own.
  std::vector<unsigned> lock_variants(unsigned modifiers) const {
    std::vector<unsigned> locks;
    for (unsigned lock : {unsigned(LockMask), num_lock_mask_, scroll_lock_mask_}) {
      if (lock && !(lock & modifiers) && std::find(locks.begin(), locks.end(), lock) == locks.end()) {
        locks.push_back(lock);
      }
    }
    std::vector<unsigned> variants;
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
      unsigned variant = 0;
      for (size_t i = 0; i < locks.size(); ++i) {
        if (subset & (1u << i)) variant |= locks[i];
      }
      variants.push_back(variant);
    }
    return variants;
  }

  // The server's auto-repeat timing, which the user (or, on XWayland, the desktop) may change.
  RepeatRate repeat_rate() const {
    RepeatRate rate;
    unsigned delay = 0, interval = 0;
    if (XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay, &interval)) {
      rate.delay_ms = delay;
      rate.interval_ms = interval;
    }
    return rate;
  }

  void dispatch(const ShortcutEvent& event, Clock::time_point when) {
    try {
      handler_(app_, event.shortcut, event.state, when);
    } catch (...) {
      // The handler runs inside the toolkit's event dispatch; nothing may unwind through it.
    }
  }

  bool on_event(XEvent& event) {
    if (event.type == GenericEvent) return on_window_key(event.xcookie);
    if (event.type != KeyPress && event.type != KeyRelease) return false;
    if (event.xkey.window != root_) return false;
    return on_key(event.type == KeyPress, event.xkey.keycode, event.xkey.state, event.xkey.time);
  }

  // While a window of the shell's holds the keyboard with a grab of its own (the selection
  // overlay where the window manager gives it no focus), the server sends it every key, the
  // ones our grabs on the root window would have taken as well, as the toolkit's input events.
  // Those are heard here as if they had come to the root: a hotkey pressed, or let go, while
  // the overlay is up is acted on as without it, and the overlay's page never sees it. Any
  // other key goes on to the window. Without such a grab a registered combination never comes
  // this way: our grab on the root takes it first.
  bool on_window_key(XGenericEventCookie& cookie) {
    if (cookie.extension != input_opcode_ || !cookie.data) return false;
    if (cookie.evtype != XI_KeyPress && cookie.evtype != XI_KeyRelease) return false;
    const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
    const auto keycode = static_cast<unsigned>(key->detail);
    const auto state = static_cast<unsigned>(key->mods.effective);
    // Only a press of a combination as registered, modifiers and all: a key typed into a page
    // is never taken for the repeat of a hotkey whose release was not seen.
    const unsigned binding = state & (ControlMask | ShiftMask | alt_mask_ | super_mask_);
    if (cookie.evtype == XI_KeyPress) return matcher_->holds(keycode, binding) && on_key(true, keycode, state, key->time);
    // A release ends the hotkey it belongs to and goes on to the window all the same: a key
    // typed into a page while a hotkey was marked down keeps its release.
    (void)on_key(false, keycode, state, key->time);
    return false;
  }

  bool on_key(bool press, unsigned keycode, unsigned state, Time server_time) {
    const auto time = static_cast<uint32_t>(server_time);
    if (!press) {
      const auto released = matcher_->key_released(keycode);
      if (!released) return false;
      dispatch(*released, clock_.at(server_time, Clock::now()));
      return true;
    }
    // Read again before a press is taken for a new one: the repeat may have been slowed since.
    if (matcher_->lapsed(keycode, time)) matcher_->set_repeat_rate(repeat_rate());
    // A key let go where the grab could not hear it ends as it would have, right after it was
    // last seen down; the press after it is a new one.
    const auto reported = matcher_->press(keycode, state, time);
    if (reported.empty()) return false;
    const Clock::time_point when = clock_.at(server_time, Clock::now());
    for (const auto& [matched, at] : reported) dispatch(matched, when - std::chrono::milliseconds(time - at));
    return true;
  }

  fw::AppHandle& app_;
  ShortcutHandler handler_;
  EventClock clock_;  // X server time
  fw::X11Hooks* hooks_ = nullptr;
  Display* display_ = nullptr;
  ::Window root_ = 0;
  unsigned alt_mask_ = Mod1Mask;
  unsigned super_mask_ = Mod4Mask;
  unsigned num_lock_mask_ = Mod2Mask;
  unsigned scroll_lock_mask_ = Mod5Mask;
  std::optional<GrabMatcher> matcher_;
  int filter_id_ = 0;
  int input_opcode_ = -1;  // the X Input extension's, whose events the toolkit's windows get
};

GlobalShortcutPlugin::GlobalShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}
GlobalShortcutPlugin::~GlobalShortcutPlugin() = default;

void GlobalShortcutPlugin::setup(fw::AppHandle& app) {
  grabber_ = std::make_shared<X11KeyGrabber>(app, handler_);
  app.manage<GlobalShortcuts>(grabber_);
}

}  // namespace nimra::hotkeys
