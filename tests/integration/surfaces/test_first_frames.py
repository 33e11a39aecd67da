"""What a window shows from its very first frame on the screen: the real shell started under
openbox, with and without xcompmgr, while capture_frame_watch reads points of the chat window's
area every 1.5 ms from before the shell starts. Every frame at those points must be the desktop
as it was or the page's own background: never the toolkit's grey, nor any other colour."""

import re
import sys
import time
import unittest

from nimra_harness import BUILD_DIR, SOURCE_DIR, XSession

sys.path.insert(0, str(SOURCE_DIR / "tests/integration/surfaces"))
sys.path.insert(0, str(SOURCE_DIR / "tests/integration/capture"))
import test_surfaces as surfaces  # noqa: E402
from test_capture_frames import near, parse_frames  # noqa: E402

WATCH = BUILD_DIR / "tests/integration/capture/capture_frame_watch"

# The chat window is centred, 1080 x 740, on the 1920 x 1080 screen: points well inside its
# page where the page shows nothing but its background, in the main area's empty thread.
POINTS = [(x, y) for y in (330, 400, 470) for x in (1180, 1300, 1420)]
# A window made hidden at run time, placed at (200, 150), 600 x 400, that loads its page only
# once shown: as any window shown before its page has loaded (the dashboard called up at start).
LATE = dict(label="late", url="index.html#/chat", x=200, y=150, width=600, height=400, visible=False,
            page_waits_for_show=True)
LATE_POINTS = [(x, y) for y in (380, 440) for x in (560, 640, 720)]


class FirstFrames(unittest.TestCase):
    def open(self, name, compositor):
        self.x = XSession(f"first-frames-{name}", wm=True, compositor=compositor).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.log = self.x.logdir / "fake-backend.requests.jsonl"
        fake = self.x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"],
                            name="fake-backend", env={"NIMRA_FAKE_LOG": str(self.log)})
        fake.wait_for_line(r"listening")
        before = set(self.top_level_windows())
        self.x.spawn([surfaces.PAINT, "pattern"], name="painter").wait_for_line(r"^ready$", timeout=30)
        for wid in set(self.top_level_windows()) - before:
            surfaces.lower_window(self.x.display, wid)

    def watch(self, points, ms):
        # A key nobody listens to marks the watch's start; its frames come at its end.
        return self.x.spawn([WATCH, "--keys", "Shift_L", "--before", "200", "--ms", str(ms), "--points",
                             ",".join(f"{x}:{y}" for x, y in points)], name="watch")

    def frames_of(self, watch, ms):
        self.assertEqual(watch.wait(timeout=ms / 1000 + 30), 0, watch.stderr())
        (self.x.logdir / "frames.txt").write_text(watch.stdout())
        return parse_frames(watch.stdout())

    def start_watched(self, name, compositor, ms=10000):
        """Starts the shell over the painted desktop while the chat's points are watched: the frames."""
        self.open(name, compositor)
        watch = self.watch(POINTS, ms)
        time.sleep(0.5)
        self.shell, self.control = self.x.start_test_shell()
        self.shell.wait_for_line(r"nimra: desktop shell ready", timeout=40)
        self.control.wait_ready("chat")
        return self.frames_of(watch, ms)

    def check_first_frames(self, frames, role="chat", points=POINTS):
        window = self.x.window_geometry(self.x.wait_for_window(role))
        for x, y in points:
            self.assertTrue(window["x"] <= x < window["x"] + window["width"]
                            and window["y"] <= y < window["y"] + window["height"],
                            f"point {x}:{y} outside the {role} window {window}")
        desktop, settled = frames[0][1], frames[-1][1]
        background = settled[0]
        self.assertTrue(all(near(p, background) for p in settled), f"the points show more than a background: {settled}")
        self.assertFalse(any(near(p, background) for p in desktop), "the desktop has the page's colour")
        # Until the window shows its page's background at every point, each point shows the desktop or
        # that background; the page's content may come and go after it.
        whole = next((i for i, (t, pixels) in enumerate(frames) if all(near(p, background) for p in pixels)), None)
        self.assertIsNotNone(whole, f"the {role} page never showed its background")
        wrong = [(t, pixels) for t, pixels in frames[:whole]
                 if not all(near(p, d) or near(p, background) for p, d in zip(pixels, desktop))]
        self.assertEqual(wrong[:3], [], f"{len(wrong)} frames neither the desktop nor the page's background"
                                        f" {background} before it showed whole at {frames[whole][0]} ms")
        self.assertTrue(self.shell.alive(), f"the shell died:\n{self.shell.stderr()}")

    def top_level_windows(self):
        out = self.x.run(["xwininfo", "-root", "-children"]).stdout
        return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M)]

    def test_the_chat_window_shows_its_page_background_from_its_first_frame_with_a_compositor(self):
        self.check_first_frames(self.start_watched("composited", compositor=True))

    def test_the_chat_window_shows_its_page_background_from_its_first_frame_without_a_compositor(self):
        self.check_first_frames(self.start_watched("plain", compositor=False))


    def check_window_shown_later(self, name, compositor, ms=6000):
        self.open(name, compositor)
        self.shell, self.control = self.x.start_test_shell()
        self.shell.wait_for_line(r"nimra: desktop shell ready", timeout=40)
        self.control.wait_ready("chat")
        # Out of the way: the desktop behind the new window is the painted one.
        self.assertTrue(self.control.request("window", window="chat", action="hide")["ok"])
        self.assertEqual(self.control.request("create_window", **LATE), {"ok": True})
        watch = self.watch(LATE_POINTS, ms)
        time.sleep(0.5)
        self.assertTrue(self.control.request("window", window="late", action="show")["ok"])
        self.check_first_frames(self.frames_of(watch, ms), "late", LATE_POINTS)

    def test_a_window_shown_before_its_page_has_loaded_shows_the_page_background_with_a_compositor(self):
        self.check_window_shown_later("late-composited", compositor=True)

    def test_a_window_shown_before_its_page_has_loaded_shows_the_page_background_without_a_compositor(self):
        self.check_window_shown_later("late-plain", compositor=False)


if __name__ == "__main__":
    unittest.main()
