"""Screen and window capture on a real X server: monitors made with xrandr --setmonitor, a
helper client painting known pictures, and the capture module's functions called through a
probe (tests/integration/capture/probe.cpp). Pictures are decoded with libpng (the probe's
"decode") and compared pixel by pixel with what was painted."""

import json
import re
import unittest

from nimra_harness import ARTIFACTS, BUILD_DIR, XSession, wait_until

HERE = BUILD_DIR / "tests" / "integration" / "capture"
PROBE = HERE / "capture_probe"
PAINT = HERE / "capture_paint"
OUT = ARTIFACTS / "capture-files"

# Two monitors side by side, the second smaller and not as tall as the screen.
TWO_MONITORS = [(1920, 1080, 0, 0), (1280, 1024, 1920, 0)]
RED, GREEN, BLUE = 0xFF0000, 0x00FF00, 0x0000FF
RECTS = [(100, 100, 200, 150, RED), (2000, 50, 300, 200, GREEN), (1800, 500, 240, 100, BLUE)]


def rgba(rgb):
    return bytes([(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255, 255])


def painted(x0, y0, w, h, rects=RECTS):
    """The painter's picture at a desktop rectangle, as RGBA rows (see paint_client.cpp)."""
    xs = range(x0, x0 + w)
    red = bytes(x & 255 for x in xs)
    blue_low = [(x >> 8) & 15 for x in xs]
    blue_rows = {}
    base = bytearray(w * 4)
    base[0::4] = red
    base[3::4] = b"\xff" * w
    out = bytearray()
    for y in range(y0, y0 + h):
        high = (y >> 8) & 15
        if high not in blue_rows:
            blue_rows[high] = bytes(v | (high << 4) for v in blue_low)
        row = bytearray(base)
        row[1::4] = bytes([y & 255]) * w
        row[2::4] = blue_rows[high]
        for rx, ry, rw, rh, rgb in rects:
            if ry <= y < ry + rh:
                a, b = max(rx, x0), min(rx + rw, x0 + w)
                if b > a:
                    row[(a - x0) * 4:(b - x0) * 4] = rgba(rgb) * (b - a)
        out += row
    return bytes(out)


class CaptureCase(unittest.TestCase):
    def probe(self, x, *args, ok=True):
        done = x.run([PROBE, *map(str, args)], check=False, timeout=60)
        self.assertTrue(done.stdout.strip(), f"probe printed nothing; stderr: {done.stderr}")
        answer = json.loads(done.stdout.strip().splitlines()[-1])
        if ok:
            self.assertNotIn("error", answer, f"probe {args[0]} failed: {answer}")
        return answer

    def decode(self, x, png):
        raw = png.with_suffix(".rgba")
        info = self.probe(x, "decode", png, raw)
        # Truecolour with alpha, 8 bits per channel, as stored in the file's header.
        self.assertEqual((info["colour_type"], info["bit_depth"]), (6, 8))
        return info["width"], info["height"], raw.read_bytes()

    def assert_pixels(self, got, want, width, what):
        if got == want:
            return
        self.assertEqual(len(got), len(want), f"{what}: size differs")
        first = next(i for i in range(0, len(got), 4) if got[i:i + 4] != want[i:i + 4])
        px = first // 4
        self.fail(f"{what}: pixel ({px % width}, {px // width}) is {tuple(got[first:first + 4])}, "
                  f"painted {tuple(want[first:first + 4])}")

    def start_painter(self, x, *args):
        painter = x.spawn([PAINT, *args], name="painter")
        painter.wait_for_line(r"^ready$", timeout=30)
        return painter


class MonitorsAndRegions(CaptureCase):
    def test_monitor_list_and_pixel_exact_captures(self):
        OUT.mkdir(parents=True, exist_ok=True)
        with XSession("capture-regions", size=(3200, 1080), monitors=TWO_MONITORS) as x:
            args = []
            for rx, ry, rw, rh, rgb in RECTS:
                args += ["--rect", f"{rx},{ry},{rw},{rh},{rgb:06x}"]
            self.start_painter(x, "pattern", *args)

            listed = self.probe(x, "monitors")
            self.assertEqual(listed["monitors"], [
                {"index": 0, "name": "NIMRA-0", "x": 0, "y": 0, "width": 1920, "height": 1080, "primary": True},
                {"index": 1, "name": "NIMRA-1", "x": 1920, "y": 0, "width": 1280, "height": 1024,
                 "primary": False},
            ])
            self.assertEqual(listed["desktop"], {"x": 0, "y": 0, "width": 3200, "height": 1080, "monitor": 0})

            cases = [
                # (what, region, expected pictured rectangle, requested width and height echoed)
                ("monitor 1 whole at full resolution", (2000, 100, 0, 0, 0), (1920, 0, 1280, 1024)),
                ("monitor 0 whole", (10, 10, 0, 0, 0), (0, 0, 1920, 1080)),
                ("inside the red rectangle", (150, 120, 100, 100, 0), (150, 120, 100, 100)),
                ("starting left of monitor 1: only its part on the monitor", (1820, 480, 300, 150, 0),
                 (1920, 480, 200, 150)),
                ("cut at the right and bottom edges of monitor 0", (1850, 1000, 100, 200, 0), (1850, 1000, 70, 80)),
                ("a corner on no monitor with monitor 1", (5000, 5000, 0, 0, 1), (1920, 0, 1280, 1024)),
            ]
            for what, region, (px, py, pw, ph) in cases:
                with self.subTest(what):
                    png = OUT / f"region-{'-'.join(map(str, region))}.png"
                    got = self.probe(x, "region", *region, png)
                    self.assertEqual(got["pictured"], {"x": px, "y": py, "width": pw, "height": ph, "monitor": 0})
                    self.assertTrue(got["answer_head"].startswith('{"image":"iVBORw0KGg'), got["answer_head"])
                    self.assertTrue(got["answer_head"].endswith(f'"width":{region[2]},"height":{region[3]}}}'),
                                    got["answer_head"])
                    width, height, pixels = self.decode(x, png)
                    self.assertEqual((width, height), (pw, ph))
                    self.assert_pixels(pixels, painted(px, py, pw, ph), pw, what)

            # Red stays red, with alpha 255, in every pixel of a crop inside it.
            _, _, red = self.decode(x, OUT / "region-150-120-100-100-0.png")
            self.assertEqual(red, rgba(RED) * (100 * 100))

            empty = self.probe(x, "region", 3300, 10, 100, 100, 1, OUT / "empty.png", ok=False)
            self.assertTrue(empty["error"].startswith("could not encode PNG: "), empty)

    def test_capture_errors_stay_on_the_capture_connection(self):
        with XSession("capture-x-errors") as x:
            got = self.probe(x, "x-errors")
            self.assertEqual(got["global_handler_calls"], 0, got)
            self.assertEqual(len(got["errors"]), 3)
            self.assertTrue(got["errors"][0].startswith("BadDrawable"), got)
            self.assertTrue(got["errors"][1].startswith("BadMatch"), got)
            self.assertTrue(got["errors"][2].startswith("BadPixmap in FreePixmap"), got)
            self.assertTrue(got["copy_after"])


class ScreenFallback(CaptureCase):
    def test_no_other_window_captures_the_screen_without_our_windows(self):
        OUT.mkdir(parents=True, exist_ok=True)
        with XSession("capture-fallback", size=(3200, 1080), monitors=TWO_MONITORS) as x:
            self.start_painter(x, "pattern")
            png = OUT / "fallback.png"
            got = self.probe(x, "active-window", png, "--dot", "1700,900,60,60,ff00ff",
                             "--panel", "1400,600,300,250,00ffff")
            payload = got["payload"]
            self.assertEqual(payload["error"], "")
            self.assertEqual(payload["window_title"], "Whole screen")
            self.assertEqual(payload["application"], "")
            # The desktop box's centre lies on monitor 0: that monitor is pictured, and the
            # region says so.
            self.assertEqual(payload["region"], {"x": 0, "y": 0, "width": 1920, "height": 1080, "monitor": 0})
            self.assertEqual(got["steps"], ["dot.hide", "panel.hide", "pause 120", "dot.show", "panel.show"])
            self.assertEqual(got["visible_after"], {"dot": True, "panel": True})
            width, height, pixels = self.decode(x, png)
            self.assertEqual((width, height), (1920, 1080))
            self.assert_pixels(pixels, painted(0, 0, 1920, 1080, rects=[]), 1920, "screen without dot and panel")


XTERM_TITLE = "capture probe xterm"
XTERM_BG = 0x102030


class ActiveWindow(CaptureCase):
    def start_xterm(self, x):
        x.spawn(["xterm", "-T", XTERM_TITLE, "-geometry", "80x24+300+200", "-bg", f"#{XTERM_BG:06x}", "-fg",
                 "#f0f0f0", "-e", "sh", "-c", "echo ready; exec sleep 600"], name="xterm")

        def active_is_xterm():
            done = x.run(["xdotool", "getactivewindow", "getwindowname"], check=False)
            return done.stdout.strip() == XTERM_TITLE

        wait_until(active_is_xterm, timeout=20, what="the xterm to be the active window")
        wid = int(x.run(["xdotool", "search", "--name", f"^{XTERM_TITLE}$"]).stdout.split()[0])
        extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)", x.xprop(wid, "_NET_FRAME_EXTENTS"))
        left, right, top, bottom = map(int, extents.groups())
        geometry = x.window_geometry(wid)
        frame = {"x": geometry["x"] - left, "y": geometry["y"] - top, "width": geometry["width"] + left + right,
                 "height": geometry["height"] + top + bottom, "monitor": 0}
        self.assertGreater(top, 0, "openbox gives the xterm a title bar")
        return frame, (left, top)

    def capture(self, x, name):
        png, screen = OUT / f"{name}.png", OUT / f"{name}-screen.png"
        # Our own managed window comes to the front and takes the focus, as the chat window
        # would; the capture must pass over it.
        got = self.probe(x, "active-window", png, "--own", "1400,700,300,200,336699", "--screen-too", screen)
        return got, png, screen

    def check_payload(self, got, frame):
        payload = got["payload"]
        self.assertEqual(payload["error"], "")
        self.assertEqual(payload["window_title"], XTERM_TITLE)
        self.assertEqual(payload["application"], "XTerm")  # the Name of xterm's desktop entry
        self.assertEqual(payload["region"], frame)
        self.assertEqual(got["steps"], [], "no window of ours was hidden")

    def test_xterm_in_front_is_pictured_with_its_title_and_frame(self):
        OUT.mkdir(parents=True, exist_ok=True)
        with XSession("capture-active-window", wm=True) as x:
            frame, (left, top) = self.start_xterm(x)
            got, png, screen = self.capture(x, "xterm")
            self.check_payload(got, frame)
            width, height, pixels = self.decode(x, png)
            self.assertEqual((width, height), (frame["width"], frame["height"]))
            # Without a compositor the picture is the frame's area of the screen.
            _, _, on_screen = self.decode(x, screen)
            self.assert_pixels(pixels, on_screen, width, "xterm picture against the screen")
            self.assert_window_drawn(pixels, width, height, left, top)

    def test_covered_window_is_pictured_as_it_draws_itself_with_a_compositor(self):
        OUT.mkdir(parents=True, exist_ok=True)
        with XSession("capture-composite", wm=True, compositor=True) as x:
            frame, (left, top) = self.start_xterm(x)
            # A magenta window over the middle of the xterm.
            cover = (frame["x"] + 100, frame["y"] + 80, 150, 120)
            self.start_painter(x, "windows", "--window", f"{cover[0]},{cover[1]},{cover[2]},{cover[3]},ff00ff")
            got, png, screen = self.capture(x, "xterm-covered")
            self.check_payload(got, frame)
            width, height, pixels = self.decode(x, png)
            self.assertEqual((width, height), (frame["width"], frame["height"]))
            magenta = rgba(0xFF00FF)
            _, _, on_screen = self.decode(x, screen)
            covered = sum(1 for i in range(0, len(on_screen), 4) if on_screen[i:i + 4] == magenta)
            self.assertEqual(covered, 150 * 120, "the screen shows the cover")
            self.assertNotIn(magenta, [pixels[i:i + 4] for i in range(0, len(pixels), 4)],
                             "the window's own picture shows no cover")
            # Everywhere else the window's own pixels are what the screen shows.
            for i in range(0, len(pixels), 4):
                if on_screen[i:i + 4] != magenta and pixels[i:i + 4] != on_screen[i:i + 4]:
                    px = i // 4
                    self.fail(f"pixel ({px % width}, {px // width}) differs from the screen")
            self.assert_window_drawn(pixels, width, height, left, top)

    def assert_window_drawn(self, pixels, width, height, left, top):
        def at(px, py):
            i = (py * width + px) * 4
            return pixels[i:i + 4]

        bg = rgba(XTERM_BG)
        # Well inside the terminal, below its one line of text: the xterm's background.
        self.assertEqual(at(left + 200, top + 250), bg)
        # The title bar above the client area is drawn by the window manager, not the xterm.
        title_bar = {at(px, top // 2) for px in range(left, width - left)}
        self.assertNotIn(bg, title_bar)
        self.assertGreater(len(title_bar), 2, "a title bar with a title drawn on it")


if __name__ == "__main__":
    unittest.main()
