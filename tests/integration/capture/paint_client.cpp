// A helper X client for the capture tests and the benchmark: it paints known pictures at known
// places and keeps them there until it is stopped.
//
//   capture_paint pattern [--rect X,Y,W,H,RRGGBB]... [--window X,Y,W,H,RRGGBB]...
//   capture_paint ui
//   capture_paint windows --window X,Y,W,H,RRGGBB...
//
// "pattern" covers the whole screen with a picture in which every pixel tells its coordinates
// apart (red = x & 255, green = y & 255, blue = (x >> 8 & 15) | (y >> 8 & 15) << 4), with solid
// rectangles drawn into it; "--window" adds a solid window of its own above everything else.
// "ui" paints screen-sized content that looks like a desktop: panels, text, icons, a photo;
// "windows" paints nothing but the solid windows.
// The pictures are the windows' background pixmaps, so the server restores them by itself when
// something above goes away. All windows are override-redirect: no window manager moves them,
// and the capture's window list leaves them out. Prints "ready" once everything is on screen and
// stays until it is killed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rect {
  int x, y, w, h;
  uint32_t rgb;
};

bool parse_rect(const char* text, Rect& r) {
  unsigned rgb = 0;
  if (std::sscanf(text, "%d,%d,%d,%d,%x", &r.x, &r.y, &r.w, &r.h, &rgb) != 5) return false;
  r.rgb = rgb;
  return true;
}

// 0x00RRGGBB words, the root visual of Xvfb at depth 24.
using Canvas = std::vector<uint32_t>;

void fill(Canvas& c, int cw, int ch, int x, int y, int w, int h, uint32_t rgb) {
  for (int yy = std::max(y, 0); yy < std::min(y + h, ch); ++yy) {
    for (int xx = std::max(x, 0); xx < std::min(x + w, cw); ++xx) c[size_t(yy) * cw + xx] = rgb;
  }
}

uint32_t mix(uint32_t a, uint32_t b, int t) {  // t of 255
  auto ch = [&](int s) {
    const int va = (a >> s) & 255, vb = (b >> s) & 255;
    return uint32_t((va * (255 - t) + vb * t) / 255) << s;
  };
  return ch(16) | ch(8) | ch(0);
}

void paint_pattern(Canvas& c, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t r = x & 255, g = y & 255, b = ((x >> 8) & 15) | (((y >> 8) & 15) << 4);
      c[size_t(y) * w + x] = (r << 16) | (g << 8) | b;
    }
  }
}

// Text of anti-aliased-looking glyphs: a few grey levels along strokes, as rendered fonts give.
void text_line(Canvas& c, int cw, int ch, int x, int y, int chars, uint32_t ink, uint32_t paper, std::mt19937& rng) {
  for (int i = 0; i < chars; ++i) {
    const int gx = x + i * 8;
    if (rng() % 7 == 0) continue;  // a space
    const uint32_t shape = rng();
    for (int row = 0; row < 12; ++row) {
      for (int col = 0; col < 7; ++col) {
        const bool stem = (col == 1 && (shape & 1)) || (col == 5 && (shape & 2)) || (row == 2 && (shape & 4)) ||
                          (row == 6 && (shape & 8)) || (row == 10 && (shape & 16));
        const bool edge = (col == 2 && (shape & 1)) || (col == 4 && (shape & 2)) || (row == 7 && (shape & 8));
        if (!stem && !edge) continue;
        const int px = gx + col, py = y + row;
        if (px < 0 || py < 0 || px >= cw || py >= ch) continue;
        c[size_t(py) * cw + px] = mix(paper, ink, stem ? 230 : 90);
      }
    }
  }
}

void paint_ui(Canvas& c, int w, int h) {
  std::mt19937 rng(1234);
  const uint32_t desk = 0x20242c, panel = 0x2b303b, card = 0x343a46, accent = 0x4f8cff, text = 0xe6e9ef;
  fill(c, w, h, 0, 0, w, h, desk);
  fill(c, w, h, 0, h - 40, w, 40, 0x15171c);  // taskbar
  for (int i = 0; i < 12; ++i) fill(c, w, h, 8 + i * 44, h - 34, 28, 28, 0x3a4050 + i * 0x0a0503);
  // Three application windows with title bars, a side bar, text and controls.
  const int wins[3][4] = {
      {w / 20, h / 20, w / 2, h * 2 / 3}, {w * 2 / 5, h / 8, w / 2, h / 2}, {w / 8, h / 2, w / 3, h / 3}};
  for (const auto& r : wins) {
    const int x = r[0], y = r[1], ww = r[2], wh = r[3];
    fill(c, w, h, x - 1, y - 1, ww + 2, wh + 2, 0x101216);
    fill(c, w, h, x, y, ww, 30, 0x3b4252);
    text_line(c, w, h, x + 12, y + 9, 24, text, 0x3b4252, rng);
    fill(c, w, h, x, y + 30, ww, wh - 30, panel);
    fill(c, w, h, x, y + 30, ww / 5, wh - 30, 0x262a33);
    for (int l = 0; l < (wh - 60) / 22; ++l) {
      text_line(c, w, h, x + 10, y + 44 + l * 22, ww / 5 / 8 - 3, 0xaab2c0, 0x262a33, rng);
    }
    const int cx = x + ww / 5 + 16;
    for (int l = 0; l < (wh - 70) / 18; ++l) {
      if (l % 9 == 8) continue;
      text_line(c, w, h, cx, y + 46 + l * 18, (ww * 4 / 5 - 40) / 8 - int(rng() % 20), text, panel, rng);
    }
    fill(c, w, h, x + ww - 120, y + wh - 44, 100, 30, accent);
    text_line(c, w, h, x + ww - 108, y + wh - 35, 10, 0xffffff, accent, rng);
    fill(c, w, h, cx, y + wh - 44, ww / 3, 30, card);
  }
  // A photo: smooth colour with grain, about a twentieth of the screen.
  const int px = w * 3 / 5, py = h * 3 / 5, pw = w / 4, ph = h / 5;
  for (int y = py; y < std::min(py + ph, h); ++y) {
    for (int x = px; x < std::min(px + pw, w); ++x) {
      const int n = int(rng() % 17) - 8;
      const int r = std::clamp(120 + (x - px) * 100 / pw + n, 0, 255);
      const int g = std::clamp(90 + (y - py) * 120 / ph + n, 0, 255);
      const int b = std::clamp(160 - (x - px + y - py) * 60 / (pw + ph) + n, 0, 255);
      c[size_t(y) * w + x] = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    }
  }
}

Window make_window(Display* dpy, int x, int y, int w, int h, Pixmap background, unsigned long pixel) {
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  unsigned long mask = CWOverrideRedirect;
  if (background != None) {
    a.background_pixmap = background;
    mask |= CWBackPixmap;
  } else {
    a.background_pixel = pixel;
    mask |= CWBackPixel;
  }
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, w, h, 0, DefaultDepth(dpy, screen), InputOutput,
                             DefaultVisual(dpy, screen), mask, &a);
  XSelectInput(dpy, win, StructureNotifyMask);
  XMapRaised(dpy, win);
  return win;
}

Pixmap canvas_pixmap(Display* dpy, const Canvas& canvas, int w, int h) {
  const int screen = DefaultScreen(dpy);
  Pixmap pm = XCreatePixmap(dpy, RootWindow(dpy, screen), w, h, DefaultDepth(dpy, screen));
  GC gc = XCreateGC(dpy, pm, 0, nullptr);
  // Row bands keep each request below the server's maximum request size.
  const int band = 64;
  for (int y = 0; y < h; y += band) {
    const int rows = std::min(band, h - y);
    XImage* img =
        XCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, 0,
                     reinterpret_cast<char*>(const_cast<uint32_t*>(canvas.data() + size_t(y) * w)), w, rows, 32, w * 4);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, y, w, rows);
    img->data = nullptr;
    XDestroyImage(img);
  }
  XFreeGC(dpy, gc);
  return pm;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: capture_paint pattern|ui [--rect X,Y,W,H,RRGGBB]... [--window ...]...\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<Rect> rects, windows;
  for (int i = 2; i + 1 < argc; i += 2) {
    Rect r{};
    if (!parse_rect(argv[i + 1], r)) {
      std::fprintf(stderr, "capture_paint: bad rectangle %s\n", argv[i + 1]);
      return 2;
    }
    (std::strcmp(argv[i], "--window") == 0 ? windows : rects).push_back(r);
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "capture_paint: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  if (DefaultDepth(dpy, screen) != 24) {
    std::fprintf(stderr, "capture_paint: needs a 24-bit screen\n");
    return 1;
  }
  std::vector<Window> mapped;
  if (mode != "windows") {
    Canvas canvas(size_t(w) * h);
    if (mode == "ui") {
      paint_ui(canvas, w, h);
    } else {
      paint_pattern(canvas, w, h);
    }
    for (const Rect& r : rects) fill(canvas, w, h, r.x, r.y, r.w, r.h, r.rgb);
    mapped.push_back(make_window(dpy, 0, 0, w, h, canvas_pixmap(dpy, canvas, w, h), 0));
  }
  for (const Rect& r : windows) mapped.push_back(make_window(dpy, r.x, r.y, r.w, r.h, None, r.rgb));
  // Wait until every window is mapped and painted.
  size_t seen = 0;
  while (seen < mapped.size()) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) ++seen;
  }
  XSync(dpy, False);
  std::printf("ready\n");
  std::fflush(stdout);
  // Stay until a signal ends the process, answering the server as it talks to us.
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}
