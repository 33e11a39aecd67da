"""The overlay, the dot and the panel on a desktop without a compositing manager (openbox, no
xcompmgr), checked pixel by pixel against the painter's pattern: the overlay shows a dimmed
picture of the screen and the selection is cut from it; the dot and the panel are cut to their
round and rounded outlines instead of standing in black squares."""

import json
import time
import unittest
import urllib.request

from nimra_harness import wait_until

import test_surfaces as surfaces
from test_surfaces import painted

# The stylesheet's tint over the whole layer (#080c12 at 0x59 / 255).
TINT = (0x08, 0x0C, 0x12)
TINT_ALPHA = 0x59 / 255


def dimmed(rgba):
    out = bytearray()
    for i in range(0, len(rgba), 4):
        for c in range(3):
            out.append(round(rgba[i + c] * (1 - TINT_ALPHA) + TINT[c] * TINT_ALPHA))
        out.append(255)
    return bytes(out)


def close_to(actual, expected, tolerance=3):
    return len(actual) == len(expected) and all(abs(a - b) <= tolerance for a, b in zip(actual, expected))


class NoCompositor(surfaces.SurfacesTest):
    def screen(self, name):
        """The whole screen's RGBA pixels, as the X server holds them (one screenshot; generous
        time, as the suite also runs on loaded machines)."""
        path = surfaces.SHOTS / f"{name}.png"
        path.parent.mkdir(parents=True, exist_ok=True)
        self.x.run(["import", "-window", "root", path], timeout=120)
        return self.rgba(path)

    @staticmethod
    def block(screen, x, y, w, h, width=1920):
        return b"".join(screen[((y + row) * width + x) * 4:((y + row) * width + x + w) * 4] for row in range(h))

    def screen_block(self, name, x, y, w, h):
        return self.block(self.screen(name), x, y, w, h)

    def free_block(self, w, h):
        """A block of the desktop that no window of the shell covers (chat is the only one shown)."""
        chat = self.x.window_geometry(self.x.wait_for_window("chat"))
        below = chat["y"] + chat["height"] + 20
        if below + h + 40 <= 1080:
            return 40, below
        return (chat["x"] + chat["width"] + 20, 80) if chat["x"] + chat["width"] + 20 + w <= 1900 else (20, 20)

    def test_the_overlay_shows_a_still_picture_and_cuts_the_selection_from_it(self):
        self.open_session("still", painter=True, compositor=False)
        self.record_events("chat", "panel")
        bx, by = self.free_block(320, 90)
        self.assertEqual(self.screen_block("still-before", bx, by, 320, 90), painted(bx, by, 320, 90))

        self.invoke("open_overlay")
        overlay = wait_until(self.overlay_window, what="the overlay")
        g = self.x.window_geometry(overlay)
        self.assertEqual((g["x"], g["y"], g["width"], g["height"]), (0, 0, 1920, 1080))
        self.control.wait_ready("overlay")
        wait_until(lambda: self.page("overlay", "!!document.querySelector('.select-overlay__still')"),
                   what="the overlay's picture of the screen")
        self.assertEqual(self.invoke("overlay_backdrop", window="chat"), {"still": False}, "only the overlay gets it")

        # The desktop shows through, dimmed as the layer dims the live desktop: not black.
        expected = dimmed(painted(bx, by + 60, 320, 30))
        wait_until(lambda: close_to(self.screen_block("still-overlay", bx, by + 60, 320, 30), expected),
                   timeout=30, interval=0.5, what="the dimmed picture under the overlay")

        # A drag over it: the selection is the screen as painted, nothing of the overlay in it.
        self.drag((bx + 10, by + 5), (bx + 10 + 300, by + 5 + 80))
        wait_until(lambda: self.overlay_window() is None, timeout=20, what="the overlay to close")
        selection = wait_until(lambda: self.seen("panel", "nimra://selection"), what="the selection")[0]
        self.assertEqual(selection["region"], {"x": bx + 10, "y": by + 5, "width": 300, "height": 80, "monitor": 0})
        image = self.rgba(self.save_png(selection["image"], "still-region"))
        self.assertEqual(image, painted(bx + 10, by + 5, 300, 80))

        # Once it is closed the live screen is captured again.
        self.assertEqual(self.invoke("overlay_backdrop"), {"still": False})
        self.check_quiet()

    def dot_over_the_desktop(self):
        """The chat window moved to the top-left corner, so that only the desktop lies under the
        dot and the panel, and the dot switched on: (chat window, the dot's geometry)."""
        chat = self.x.wait_for_window("chat")
        self.xdo("windowmove", chat, 0, 0)
        wait_until(lambda: self.x.window_geometry(chat)["x"] < 40, what="the chat window to move")
        self.assertEqual(self.invoke("set_dot_enabled", {"enabled": True}), True)
        return chat, self.x.window_geometry(self.x.wait_for_window("dot"))

    def test_escape_at_once_after_the_press_cancels_the_overlay(self):
        self.check_early_escape(compositor=False)

    def test_a_drag_made_before_the_overlay_page_listens_is_selected(self):
        self.check_early_drag(compositor=False)

    def test_the_dot_and_the_panel_are_cut_to_their_outlines(self):
        self.open_session("shapes", painter=True, compositor=False)
        chat, g = self.dot_over_the_desktop()
        self.assertEqual((g["x"], g["y"], g["width"], g["height"]), (1788, 912, 72, 72))
        wait_until(lambda: self.page("dot", "document.querySelector('.dot__glyph')?.textContent") == "●",
                   what="the dot's idle glyph")
        time.sleep(0.5)

        # Outside the 44-pixel circle the desktop shows; inside it the dot is drawn.
        wait_until(lambda: self.screen_block("dot-shaped", g["x"], g["y"], 12, 12) == painted(g["x"], g["y"], 12, 12),
                   timeout=30, interval=0.5, what="the desktop around the dot")
        screen = self.screen("dot-shaped")
        for dx, dy in ((0, 36), (71, 36), (36, 0), (36, 71), (10, 10), (62, 62)):
            self.assertEqual(self.block(screen, g["x"] + dx, g["y"] + dy, 1, 1),
                             painted(g["x"] + dx, g["y"] + dy, 1, 1), (dx, dy))
        self.assertNotEqual(self.block(screen, g["x"] + 26, g["y"] + 26, 20, 20),
                            painted(g["x"] + 26, g["y"] + 26, 20, 20))

        # The panel: its rounded corners let the desktop through, its body is drawn.
        self.invoke("open_panel")
        wait_until(lambda: self.visible("panel"), what="the panel to open")
        panel = self.x.window_geometry(self.x.wait_for_window("panel"))
        px, py, pw, ph = panel["x"], panel["y"], panel["width"], panel["height"]
        chat_box = self.x.window_geometry(chat)
        self.assertGreater(px, chat_box["x"] + chat_box["width"] + 1, "the chat window is not under the panel")
        corners = ((px, py), (px + pw - 2, py), (px, py + ph - 2), (px + pw - 2, py + ph - 2))

        def corners_cut():
            screen = self.screen("panel-shaped")
            return all(self.block(screen, cx, cy, 2, 2) == painted(cx, cy, 2, 2) for cx, cy in corners)

        wait_until(corners_cut, timeout=30, interval=0.5, what="the desktop in the panel's corners")
        screen = self.screen("panel-shaped")
        self.assertNotEqual(self.block(screen, px + 40, py + 200, 40, 40), painted(px + 40, py + 200, 40, 40))
        # Along the straight edges the panel is whole.
        self.assertNotEqual(self.block(screen, px, py + 100, 1, 40), painted(px, py + 100, 1, 40))
        self.assertNotEqual(self.block(screen, px + 100, py, 40, 1), painted(px + 100, py, 40, 1))
        self.check_quiet()

    def test_the_dot_keeps_its_badges_when_it_is_cut_to_its_outline(self):
        """Two pending approvals and no connection: the count and the offline mark stand out of
        the circle, at its top right and bottom right, and both are seen, not cut away."""
        self.open_session("badges", painter=True, compositor=False)
        _, g = self.dot_over_the_desktop()
        badges = "Array.from(document.querySelectorAll('.dot__badge')).map((b) => b.textContent)"
        # Two tasks that each wait for an approval, then the backend goes away.
        for _ in range(2):
            surfaces_backend("/chat", {"message": "delete the old downloads"})
        wait_until(lambda: self.page("dot", badges) == ["2"], timeout=30, what="the dot's count of approvals")
        next(p for p in self.x.procs if p.name == "fake-backend").stop()
        wait_until(lambda: self.page("dot", badges) == ["2", "\u00b7"], timeout=30, what="the offline mark")

        # Inside each badge, off its text and off the circle (window pixels; the circle is 44
        # px across at 14 px in, each badge 16 px high, 4 px outside the circle's box).
        count_at, offline_at = (54, 12), (54, 60)

        def badge_pixels():
            screen = self.screen("dot-badges")
            return [self.block(screen, g["x"] + dx, g["y"] + dy, 1, 1) for dx, dy in (count_at, offline_at)]

        def both_shown():
            count, offline = badge_pixels()
            red = count[0] > count[1] + 60 and count[0] > count[2] + 60
            return red and close_to(offline, bytes([0x6B, 0x72, 0x80, 255]))

        wait_until(both_shown, timeout=30, interval=0.5, what="both badges on the screen")
        # Around them the desktop still shows.
        screen = self.screen("dot-badges")
        for dx, dy in ((0, 36), (36, 0), (10, 10), (66, 4), (66, 68), (4, 66)):
            self.assertEqual(self.block(screen, g["x"] + dx, g["y"] + dy, 1, 1),
                             painted(g["x"] + dx, g["y"] + dy, 1, 1), (dx, dy))
        self.check_quiet()


def surfaces_backend(path, body):
    request = urllib.request.Request("http://127.0.0.1:8756" + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read() or b"null")


# Only the tests above: the ones with a compositor run in test_surfaces.
for _name in [n for n in dir(surfaces.SurfacesTest) if n.startswith("test_")]:
    if _name not in NoCompositor.__dict__:
        setattr(NoCompositor, _name, None)

if __name__ == "__main__":
    unittest.main()
