/* Another program holding key combinations: grabs each one given on the command line on the
 * root window, prints "grabbed" once the server has granted them all, and keeps them until it
 * is terminated. Combinations read like "ctrl+shift+space" or "ctrl+alt+l".
 *
 * Exits 2 when a grab is refused (somebody else already holds it).
 */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static int refused = 0;

static int on_error(Display* display, XErrorEvent* event) {
  (void)display;
  if (event->error_code == BadAccess) refused = 1;
  return 0;
}

static int parse(Display* display, const char* text, unsigned* modifiers, KeyCode* keycode) {
  char buffer[128];
  snprintf(buffer, sizeof buffer, "%s", text);
  *modifiers = 0;
  *keycode = 0;
  for (char* part = strtok(buffer, "+"); part; part = strtok(NULL, "+")) {
    if (!strcasecmp(part, "ctrl")) {
      *modifiers |= ControlMask;
    } else if (!strcasecmp(part, "shift")) {
      *modifiers |= ShiftMask;
    } else if (!strcasecmp(part, "alt")) {
      *modifiers |= Mod1Mask;
    } else {
      KeySym sym = XStringToKeysym(part);
      if (sym == NoSymbol) return 0;
      *keycode = XKeysymToKeycode(display, sym);
    }
  }
  return *keycode != 0;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "grab_keys: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  for (int i = 1; i < argc; ++i) {
    unsigned modifiers;
    KeyCode keycode;
    if (!parse(display, argv[i], &modifiers, &keycode)) {
      fprintf(stderr, "grab_keys: cannot read %s\n", argv[i]);
      return 1;
    }
    XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (refused) {
    fprintf(stderr, "grab_keys: a combination is already taken\n");
    return 2;
  }
  printf("grabbed\n");
  fflush(stdout);
  signal(SIGTERM, SIG_DFL);
  for (;;) {
    /* Keep reading so the server never blocks on us; the grabbed keys arrive here. */
    XEvent event;
    XNextEvent(display, &event);
  }
}
