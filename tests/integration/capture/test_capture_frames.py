"""What the screen shows between the capture hotkey and the finished overlay, frame by frame:
the real shell under openbox, with and without xcompmgr, keys pressed through XTEST and the
screen read every 1.5 ms (capture_frame_watch). Every frame must be what was on the screen
before the key or the dimmed overlay: never black, never the page's dark background, never
half of either. Likewise the look hotkey: the panel comes with the new picture, never with the
previous look's."""

import sys
import time
import unittest

from nimra_harness import BUILD_DIR, SOURCE_DIR, wait_until

sys.path.insert(0, str(SOURCE_DIR / "tests/integration/surfaces"))
import test_surfaces as surfaces  # noqa: E402

WATCH = BUILD_DIR / "tests/integration/capture/capture_frame_watch"

# The stylesheet's tint over the whole layer (#080c12 at 0x59 / 255).
TINT = (0x08, 0x0C, 0x12)
TINT_ALPHA = 0x59 / 255
# The page's body before its script marks it clear.
PAGE_BACKGROUND = (0x08, 0x0E, 0x0A)
TOLERANCE = 4

# Below the hint pill at the top and above the busy pill at the bottom of the overlay.
POINTS = [(x, y) for y in (150, 330, 510, 690, 870, 1000) for x in range(50, 1900, 110)]


def dim(rgb):
    return tuple(round(c * (1 - TINT_ALPHA) + t * TINT_ALPHA) for c, t in zip(rgb, TINT))


def near(a, b, tolerance=TOLERANCE):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def parse_frames(text):
    frames = []
    for line in text.splitlines():
        if not line or line.startswith("end"):
            continue
        t, *pixels = line.split()
        frames.append((float(t), [tuple(int(c) for c in p.split(",")) for p in pixels]))
    return frames


def frames_between(frames, result, name_wrong, settle_once=True):
    """(first frame of `result` in ms, [(ms, what) of every frame after the key that is neither
    the screen as it was before the key nor `result`]). `name_wrong(pixels, before)` says what a
    wrong frame shows. With settle_once false, a frame that leaves the result again starts the
    count over."""
    before = [pixels for t, pixels in frames if t < 0][-1]
    first_result, wrong = None, []
    for t, pixels in frames:
        if t < 0:
            continue
        if all(near(p, r) for p, r in zip(pixels, result)):
            if first_result is None:
                first_result = t
            continue
        if not settle_once:
            first_result = None
        if all(near(p, b) for p, b in zip(pixels, before)):
            continue
        wrong.append((t, name_wrong(pixels, before)))
    return first_result, wrong


def judge(frames):
    """frames_between for the overlay: the result is the dimmed screen as it was before the key."""
    before = [pixels for t, pixels in frames if t < 0][-1]
    result = [dim(p) for p in before]

    def name_wrong(pixels, before):
        # Told apart by the points that changed.
        changed = [p for p, b in zip(pixels, before) if not near(p, b)]
        share = lambda colour: sum(near(p, colour, 3) for p in changed) / len(changed)  # noqa: E731
        if share((0, 0, 0)) > 0.5:
            return "black"
        if share(PAGE_BACKGROUND) > 0.5:
            return "the page's opaque background"
        odd = [(i, p) for i, (p, r) in enumerate(zip(pixels, result)) if not near(p, r)]
        seen = ", ".join(f"#{i} {p} (before {before[i]})" for i, p in odd[:4])
        return f"{len(odd)} of {len(pixels)} points neither as before nor dimmed: {seen}"

    return frames_between(frames, result, name_wrong)


class CaptureFrames(surfaces.SurfacesTest):
    def press_and_watch(self, keys, ms=2500):
        done = self.x.run([WATCH, "--keys", keys, "--ms", str(ms), "--points",
                           ",".join(f"{x}:{y}" for x, y in POINTS)], timeout=60)
        return parse_frames(done.stdout)

    def check_overlay_frames(self, compositor):
        self.open_session("frames-" + ("composited" if compositor else "plain"), painter=True, compositor=compositor)
        for press in range(3):
            frames = self.press_and_watch("Control_L+Shift_L+s", ms=5000)
            first, wrong = judge(frames)
            self.assertEqual(wrong, [], f"press {press + 1}: frames between the key and the overlay at {first} ms")
            self.assertIsNotNone(first, f"press {press + 1}: the dimmed overlay never came")
            overlay = wait_until(self.overlay_window, what="the overlay")
            self.xdo("windowactivate", "--sync", overlay)
            self.key("Escape")
            wait_until(lambda: self.overlay_window() is None, timeout=20, what="the overlay to close")
            time.sleep(0.5)
        self.check_quiet()

    def test_the_overlay_comes_without_a_black_or_dark_frame_with_a_compositor(self):
        self.check_overlay_frames(compositor=True)

    def test_the_overlay_comes_without_a_black_or_dark_frame_without_a_compositor(self):
        self.check_overlay_frames(compositor=False)


# Two solid windows that the look hotkey pictures in turn: a frame that shows the other one's
# colour in the panel's thumbnail is the previous look's picture.
LOOK_COLOURS = ("#b83a3a", "#3a5ab8")


def judge_look(frames, stale):
    """frames_between for the look: the result is the last frame, `stale` what the previous look
    settled on at the same points."""
    result = frames[-1][1]

    def name_wrong(pixels, before):
        if sum(near(p, s) for p, s in zip(pixels, stale)) > len(pixels) / 2:
            return "the previous look's picture"
        odd = [i for i, (p, b, r) in enumerate(zip(pixels, before, result)) if not near(p, b) and not near(p, r)]
        seen = ", ".join(f"#{i} {pixels[i]} (before {before[i]}, after {result[i]})" for i in odd[:4])
        return (f"{sum(not near(p, r) for p, r in zip(pixels, result))} of {len(pixels)} points "
                f"neither as before nor the new picture: {seen}")

    return frames_between(frames, result, name_wrong, settle_once=False)


class LookFrames(surfaces.SurfacesTest):
    """The look hotkey with the panel hidden before each press: the panel maps with the new
    picture, never with the one it showed when it was hidden."""

    def thumbnail_points(self):
        left, top, width, height = self.control.eval("panel", """
          const r = document.querySelector('img.mini-thumb').getBoundingClientRect();
          return [r.left, r.top, r.width, r.height];""")
        panel = self.x.window_geometry(self.x.wait_for_window("panel"))
        return [(round(panel["x"] + left + width * fx), round(panel["y"] + top + height * fy))
                for fy in (0.45, 0.75) for fx in (0.2, 0.5, 0.8)]

    def look_at(self, target, points, ms=3000):
        self.invoke("hide_panel")
        wait_until(lambda: not self.visible("panel"), what="the panel to hide")
        self.xdo("windowactivate", "--sync", target)
        time.sleep(0.5)
        done = self.x.run([WATCH, "--keys", "Control_L+Alt_L+l", "--ms", str(ms), "--points",
                           ",".join(f"{x}:{y}" for x, y in points)], timeout=60)
        wait_until(lambda: self.visible("panel"), what="the panel")
        return parse_frames(done.stdout)

    def check_look_frames(self, compositor):
        self.open_session("look-" + ("composited" if compositor else "plain"), painter=True, compositor=compositor)
        targets = []
        for i, colour in enumerate(LOOK_COLOURS):
            title = f"look-target-{i}"
            self.x.spawn(["xterm", "-bg", colour, "-fg", colour, "-cr", colour, "-title", title,
                          "-geometry", f"60x18+{120 + 60 * i}+{140 + 60 * i}"], name=title)
            targets.append(wait_until(lambda: self.x.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                                         check=False).stdout.split(), what=title)[0])
        # Uncounted: where the thumbnail is, and what each picture settles on there.
        self.xdo("windowactivate", "--sync", targets[1])
        self.key("ctrl+alt+l")
        wait_until(lambda: self.page("panel", "!!document.querySelector('img.mini-thumb')"), what="the thumbnail")
        time.sleep(0.5)
        points = self.thumbnail_points()
        # The first pictures painted can take seconds on a slow machine (the painter's set-up).
        settled = [None, self.look_at(targets[1], points, ms=5000)[-1][1]]
        settled[0] = self.look_at(targets[0], points, ms=5000)[-1][1]
        self.assertFalse(all(near(a, b) for a, b in zip(*settled)), "the two pictures look alike at the points")
        for press in range(4):
            i = (press + 1) % 2
            frames = self.look_at(targets[i], points)
            first, wrong = judge_look(frames, stale=settled[1 - i])
            self.assertEqual(wrong, [], f"press {press + 1}: frames between the key and the picture")
            self.assertIsNotNone(first, f"press {press + 1}: the picture never came")
            self.assertTrue(all(near(a, b) for a, b in zip(frames[-1][1], settled[i])),
                            f"press {press + 1}: the panel settled on another picture")
        self.check_quiet()

    def test_the_panel_never_shows_the_previous_look_with_a_compositor(self):
        self.check_look_frames(compositor=True)

    def test_the_panel_never_shows_the_previous_look_without_a_compositor(self):
        self.check_look_frames(compositor=False)


class Judge(unittest.TestCase):
    def test_frames_are_told_apart(self):
        before = [(200, 100, 50), (120, 200, 90)]
        dimmed = [dim(p) for p in before]
        frames = [(-1.0, before), (3.0, before), (40.0, [(0, 0, 0), (0, 0, 0)]), (60.0, [PAGE_BACKGROUND] * 2),
                  (80.0, [dimmed[0], before[1]]), (90.0, dimmed), (120.0, dimmed)]
        first, wrong = judge(frames)
        self.assertEqual(first, 90.0)
        self.assertEqual([w[1] for w in wrong][:2], ["black", "the page's opaque background"])
        self.assertEqual(len(wrong), 3)
        self.assertEqual(judge([(-1.0, before), (5.0, dimmed)]), (5.0, []))

    def test_look_frames_are_told_apart(self):
        before, old, new = [(9, 9, 9)] * 4, [(58, 90, 184)] * 4, [(184, 58, 58)] * 4
        first, wrong = judge_look([(-1.0, before), (20.0, old), (35.0, [(20, 20, 20)] * 4), (50.0, new),
                                   (60.0, new)], stale=old)
        self.assertEqual(first, 50.0)
        self.assertEqual([w[1] for w in wrong][:1], ["the previous look's picture"])
        self.assertEqual(len(wrong), 2)
        self.assertEqual(judge_look([(-1.0, before), (5.0, before), (30.0, new)], stale=old), (30.0, []))


def load_tests(loader, tests, pattern):
    """Only the tests of this file: the surfaces' own tests come with the class it builds on."""
    suite = unittest.TestSuite()
    for case in (CaptureFrames, LookFrames, Judge):
        for name in loader.getTestCaseNames(case):
            if name in vars(case):
                suite.addTest(case(name))
    return suite


if __name__ == "__main__":
    unittest.main()
