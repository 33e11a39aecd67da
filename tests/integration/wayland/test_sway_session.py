"""The shell in a real Wayland session: sway headless with XWayland, a native Wayland client
(foot) beside the shell's XWayland windows, the real portal frontend with the wlr backend for
screen pictures and a fake desktop backend for global shortcuts (no wlroots backend has them).
Everything of the session runs as an unprivileged user and is stopped at the end."""

import base64
import json
import time
import unittest

from nimra_harness import wait_until
from test_portals import RECORD, invoke_script, read_png
from nimra_harness import BUILD_DIR, SOURCE_DIR
from wayland_harness import WaylandSession, name_owned, start_portals

FOOT_BG = (0xC0, 0x30, 0x20)


class SwaySession(unittest.TestCase):
    def setUp(self):
        self.s = WaylandSession("wl-sway").__enter__()
        self.addCleanup(self.s.__exit__, None, None, None)
        self.s.spawn(["/usr/libexec/xdg-desktop-portal-wlr"], name="xdpw", env={"XDG_CURRENT_DESKTOP": "sway"})
        wait_until(lambda: name_owned("org.freedesktop.impl.portal.desktop.wlr"), timeout=30, what="the wlr portal")
        self.desktop = start_portals(
            self.s, interfaces=("org.freedesktop.impl.portal.GlobalShortcuts", "org.freedesktop.impl.portal.Access"),
            extra_portals=[("wlr", "org.freedesktop.impl.portal.desktop.wlr",
                            ["org.freedesktop.impl.portal.Screenshot"])])
        # A native Wayland window, painted in one colour.
        self.s.spawn(["foot", "-o", "colors.background=%02x%02x%02x" % FOOT_BG, "-o", "cursor.color=%02x%02x%02x %02x%02x%02x"
                      % (FOOT_BG * 2), "sh", "-c", "sleep 600"], name="foot")
        wait_until(lambda: self.s.find_nodes(lambda n: n.get("app_id") == "foot"), timeout=30, what="the foot window")
        self.shell, self.control = self.s.start_test_shell()
        self.shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=90)
        self.control.wait_ready("chat", timeout=60)
        self.assertTrue(self.control.eval("chat", RECORD))

    def seen(self):
        return self.control.eval("chat", "return window.__seen;")

    def wait_seen(self, expected, what):
        wait_until(lambda: len(self.seen()) >= len(expected), timeout=20, what=what)
        time.sleep(0.3)
        self.assertEqual(self.seen(), expected)

    def test_portal_hotkeys_and_pictures_of_a_native_window(self):
        self.assertIn("nimra: hotkeys ready (panel, capture, look, dashboard, kill)", self.shell.lines("out"))
        self.assertNotIn("only while a Nimra window has the focus", self.shell.stderr())

        # The session's user may not be able to enter the clone's folder (a 0700 home): nothing
        # of the session, the shell's own backend included, runs a file from there.
        wait_until(lambda: any("server.mjs" in " ".join(argv) for _, _, argv in self.s.session_processes()),
                   timeout=20, what="the shell's backend")
        clone = (f"{SOURCE_DIR.resolve()}/", f"{BUILD_DIR.resolve()}/")
        from_clone = [(exe, argv) for _, exe, argv in self.s.session_processes()
                      if any(str(part).startswith(clone) for part in [exe, *argv])]
        self.assertEqual(from_clone, [])

        # Push-to-talk through the portal while the native window has the focus: hold, release.
        foot = self.s.find_nodes(lambda n: n.get("app_id") == "foot")[0]
        self.s.run(["swaymsg", f"[con_id={foot['id']}]", "focus"])
        self.assertTrue(self.desktop.fire("panel", True))
        self.wait_seen(["hotkey:panel", "voice:start"], "push-to-talk's start")
        time.sleep(0.6)
        self.assertTrue(self.desktop.fire("panel", False))
        self.wait_seen(["hotkey:panel", "voice:start", "hotkey:panel", "voice:stop"], "push-to-talk's stop")

        # The native window's pixels, where an X read of XWayland's root would see black.
        time.sleep(1)  # the panel has come up; let the tiling settle
        foot = self.s.find_nodes(lambda n: n.get("app_id") == "foot")[0]
        rect = foot["rect"]
        region = {"x": rect["x"] + rect["width"] // 2, "y": rect["y"] + rect["height"] // 2,
                  "width": min(200, rect["width"] // 3), "height": min(120, rect["height"] // 3)}
        answer = self.control.eval("chat", invoke_script("capture_region", {"region": region}))
        self.assertIn("ok", answer, answer)
        width, height, rgba = read_png(base64.b64decode(answer["ok"]["image"], validate=True))
        self.assertEqual((width, height), (region["width"], region["height"]))
        colours = {tuple(rgba[i:i + 4]) for i in range(0, len(rgba), 4)}
        self.assertEqual(colours, {(*FOOT_BG, 255)}, f"foot at {rect}")

        # The whole output: the compositor's background shows where no window is, the
        # shell's own windows where they are.
        answer = self.control.eval("chat", invoke_script("capture_region", {"region": [0, 0, 0, 0]}))
        self.assertIn("ok", answer, answer)
        width, height, rgba = read_png(base64.b64decode(answer["ok"]["image"], validate=True))
        self.assertEqual((width, height), (1280, 720))
        x, y = rect["x"] + 10 + rect["width"] // 2, rect["y"] + rect["height"] - 10
        self.assertEqual(tuple(rgba[(y * width + x) * 4:][:4]), (*FOOT_BG, 255))

        # A region selection: in a Wayland session the overlay shows the picture taken through
        # the portal before it mapped, and the selection is cut from that picture, so the
        # native window's pixels come through whatever the overlay covers.
        rect = self.s.find_nodes(lambda n: n.get("app_id") == "foot")[0]["rect"]
        answer = self.control.eval("chat", invoke_script("open_overlay"))
        self.assertIn("ok", answer, answer)
        self.control.wait_ready("overlay", timeout=60)
        backdrop = self.control.eval("overlay", invoke_script("overlay_backdrop"))
        self.assertIs(backdrop.get("ok", {}).get("still"), True, backdrop)
        width, height, rgba = read_png(base64.b64decode(backdrop["ok"]["image"], validate=True))
        self.assertEqual((width, height), (1280, 720))
        region = {"x": rect["x"] + rect["width"] // 4, "y": rect["y"] + rect["height"] // 4,
                  "width": rect["width"] // 2, "height": rect["height"] // 2}
        answer = self.control.eval("overlay", invoke_script("capture_region", {"region": region}))
        self.assertIn("ok", answer, answer)
        width, height, rgba = read_png(base64.b64decode(answer["ok"]["image"], validate=True))
        self.assertEqual((width, height), (region["width"], region["height"]))
        colours = {tuple(rgba[i:i + 4]) for i in range(0, len(rgba), 4)}
        self.assertEqual(colours, {(*FOOT_BG, 255)}, f"foot at {rect}")
        self.control.eval("overlay", invoke_script("cancel_selection"))


if __name__ == "__main__":
    unittest.main()
