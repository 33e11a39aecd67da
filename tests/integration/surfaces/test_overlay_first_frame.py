"""The selection overlay whole from its first frame: the real shell under openbox, with and
without xcompmgr, over a painted desktop. capture_frame_watch presses the capture hotkey and
reads points of the screen every 1.5 ms: points of the dimmed desktop and points along the
idle hint pill ("Drag to select a region · Esc to cancel"). The first frame that shows the
desktop dimmed must show the pill too, as the overlay's page draws it once it has loaded: in a
running shell after an earlier overlay, and at the first press after a new start."""

import re
import sys
import time
import unittest
from pathlib import Path

from nimra_harness import BUILD_DIR, SOURCE_DIR, XSession, wait_until

sys.path.insert(0, str(SOURCE_DIR / "tests/integration/surfaces"))
sys.path.insert(0, str(SOURCE_DIR / "tests/integration/capture"))
import test_surfaces as surfaces  # noqa: E402
from test_capture_frames import near, parse_frames  # noqa: E402

WATCH = BUILD_DIR / "tests/integration/capture/capture_frame_watch"
# Away from the pill and the chat window (centred, 1080 wide), on the painted desktop.
DIMMED = [(x, y) for y in (300, 700) for x in (100, 250, 1650, 1800)]


class OverlayFirstFrame(unittest.TestCase):
    def open(self, name, compositor):
        self.x = XSession(f"overlay-hint-{name}", wm=True, compositor=compositor).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"],
                     name="fake-backend").wait_for_line(r"listening")
        before = set(self.top_level_windows())
        self.x.spawn([surfaces.PAINT, "pattern"], name="painter").wait_for_line(r"^ready$", timeout=30)
        for wid in set(self.top_level_windows()) - before:
            surfaces.lower_window(self.x.display, wid)

    def top_level_windows(self):
        out = self.x.run(["xwininfo", "-root", "-children"]).stdout
        return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M)]

    def start(self):
        self.shell, self.control = self.x.start_test_shell()
        self.shell.wait_for_line(r"nimra: desktop shell ready", timeout=40)
        for label in ("chat", "dot", "panel", "dashboard"):
            self.control.wait_ready(label)

    def overlay_shown(self):
        out = self.x.run(["xdotool", "search", "--onlyvisible", "--name", "^Select a region$"], check=False)
        return out.stdout.split()

    def close_overlay(self):
        self.x.run(["xdotool", "key", "--clearmodifiers", "Escape"])
        wait_until(lambda: not self.overlay_shown(), timeout=20, what="the overlay to close")
        time.sleep(0.5)

    def pill_points(self):
        """Points along the middle of the page's hint pill, its glass and its text, in screen
        pixels (the overlay covers the screen from its corner)."""
        rect = wait_until(lambda: self.control.try_eval("overlay", """
          const hint = document.querySelector('.select-overlay__hint');
          if (!hint || getComputedStyle(hint).visibility !== 'visible') return null;
          const r = hint.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height, window.devicePixelRatio];"""), timeout=20, what="the hint")
        left, top, width, height, scale = rect
        return [(round((left + width * f) * scale), round((top + height * g) * scale))
                for g in (0.4, 0.5, 0.6) for f in (0.03, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.97)]

    def first_overlay(self):
        """An overlay opened and closed, as a user's earlier capture: where its pill is."""
        self.x.run(["xdotool", "key", "ctrl+shift+s"])
        wait_until(self.overlay_shown, timeout=20, what="the overlay")
        points = self.pill_points()
        # Whatever the page does with its pill once it is up, it has done in this time.
        time.sleep(1.5)
        self.close_overlay()
        return points

    def check_press(self, pill, what):
        points = DIMMED + pill
        watch = self.x.spawn([WATCH, "--keys", "Control_L+Shift_L+s", "--before", "100", "--ms", "4000",
                              "--points", ",".join(f"{x}:{y}" for x, y in points)], name="watch")
        self.assertEqual(watch.wait(timeout=40), 0, watch.stderr())
        (self.x.logdir / f"frames-{what}.txt").write_text(watch.stdout())
        frames = parse_frames(watch.stdout())
        before, settled = [p for t, p in frames if t < 0][-1], frames[-1][1]
        dims = len(DIMMED)
        self.assertFalse(any(near(a, b) for a, b in zip(before[:dims], settled[:dims])), f"{what}: nothing dimmed")
        self.assertFalse(all(near(a, b) for a, b in zip(before[dims:], settled[dims:])), f"{what}: no pill came")
        dimmed = next((i for i, (t, p) in enumerate(frames)
                       if t >= 0 and all(near(a, b) for a, b in zip(p[:dims], settled[:dims]))), None)
        self.assertIsNotNone(dimmed, f"{what}: the desktop never showed dimmed")
        t, pixels = frames[dimmed]
        missing = [(xy, got, want) for xy, got, want in zip(pill, pixels[dims:], settled[dims:]) if not near(got, want)]
        self.assertEqual(missing, [], f"{what}: the overlay's first frame ({t} ms after the key) lacks its hint")
        # And from then on the pill stays as it is: the page's own lands on the same pixels.
        later = [(t, p) for t, p in frames[dimmed:] if not all(near(a, b) for a, b in zip(p, settled))]
        self.assertEqual(later[:3], [], f"{what}: frames after the first that differ from the settled overlay")
        self.close_overlay()

    def check(self, name, compositor):
        self.open(name, compositor)
        self.start()
        pill = self.first_overlay()
        self.check_press(pill, "after an earlier overlay")
        # A new start: the first press already has it.
        self.shell.stop()
        self.control.close()
        self.start()
        self.check_press(pill, "first press after a start")
        self.assertTrue(self.shell.alive(), f"the shell died:\n{self.shell.stderr()}")

    def test_the_overlays_first_frame_carries_its_hint_with_a_compositor(self):
        self.check("composited", compositor=True)

    def test_the_overlays_first_frame_carries_its_hint_without_a_compositor(self):
        self.check("plain", compositor=False)


if __name__ == "__main__":
    unittest.main()
