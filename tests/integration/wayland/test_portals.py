"""The shell told it runs in a Wayland session (WAYLAND_DISPLAY set; its windows stay on the
X server, as on XWayland), with the real xdg-desktop-portal frontend on the test's private
session bus and a fake desktop behind it (tests/harness/fake_portal_backend.py): the five
hotkeys are bound through the GlobalShortcuts portal, its Activated and Deactivated signals
drive push-to-talk, pictures come from the Screenshot portal, and without the portal the X11
grab takes over with a line that says what that means."""

import base64
import json
import os
import struct
import time
import unittest
import zlib
from pathlib import Path

from nimra_harness import XSession, wait_until
from wayland_harness import start_portals

SESSION = {"WAYLAND_DISPLAY": "wayland-nimra-test", "XDG_CURRENT_DESKTOP": "nimratest"}

RECORD = """
window.__seen = [];
for (const name of ['nimra://hotkey', 'nimra://voice', 'nimra://look']) {
  await window.__NIMRA_IPC__.listen(name, (p) => {
    const payload = p && typeof p === 'object' && 'payload' in p ? p.payload : p;
    window.__seen.push(name.slice('nimra://'.length) + ':' + (typeof payload === 'string' ? payload : JSON.stringify(payload)));
  });
}
return true;
"""


def invoke_script(command, args=None):
    return (f"try {{ return {{ok: await window.__NIMRA_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})})}}; }}"
            f" catch (e) {{ return {{err: String(e)}}; }}")


def write_png(path: Path, width, height, pixel):
    """A PNG whose pixel at (x, y) is pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data  # noqa: E731
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def read_png(data: bytes):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG without interlace, as the shell writes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, bytes(out)


def gradient(x, y):
    return (x % 256, y % 256, 90)


class PortalSession(unittest.TestCase):
    def start(self, name, portals=True, **config):
        self.x = XSession(name, size=(640, 480)).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.desktop = start_portals(self.x) if portals else None
        if self.desktop and config:
            self.desktop.configure(**config)
        self.shell, self.control = self.x.start_test_shell(env=SESSION)
        self.shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=60)
        self.control.wait_ready("chat")
        self.assertTrue(self.control.eval("chat", RECORD))

    def seen(self):
        return self.control.eval("chat", "return window.__seen;")

    def wait_seen(self, expected, what):
        wait_until(lambda: len(self.seen()) >= len(expected), timeout=15, what=what)
        time.sleep(0.3)  # nothing more may follow
        self.assertEqual(self.seen(), expected)

    def invoke(self, command, args=None):
        return self.control.eval("chat", invoke_script(command, args))

    def hotkey_lines(self, stream):
        return [line for line in self.shell.lines(stream) if "hotkey" in line]

    def test_the_five_hotkeys_are_bound_through_the_portal(self):
        self.start("wl-bind")
        self.assertEqual(self.hotkey_lines("out"), ["nimra: hotkeys ready (panel, capture, look, dashboard, kill)"])
        self.assertEqual(self.hotkey_lines("err"), [])
        binds = self.desktop.calls("BindShortcuts")
        self.assertEqual(len(binds), 1, "one request for all five")
        shortcuts = {sid: props for sid, props in binds[0]["shortcuts"]}
        self.assertEqual([sid for sid, _ in binds[0]["shortcuts"]], ["panel", "capture", "look", "dashboard", "kill"])
        self.assertEqual({sid: p["preferred_trigger"] for sid, p in shortcuts.items()}, {
            "panel": "CTRL+SHIFT+space", "capture": "CTRL+SHIFT+s", "look": "CTRL+ALT+l",
            "dashboard": "CTRL+ALT+d", "kill": "CTRL+SHIFT+Escape"})
        self.assertTrue(all(p["description"] for p in shortcuts.values()))
        out = self.shell.lines("out")
        self.assertLess(out.index("nimra: hotkeys ready (panel, capture, look, dashboard, kill)"),
                        out.index("nimra: desktop shell ready"))
        # No X grab was taken: another X client can still have the combination.
        self.assertNotIn("only while a Nimra window has the focus", self.shell.stderr())

    def test_a_shortcut_the_desktop_did_not_bind_logs_its_failure(self):
        self.start("wl-unbound", unbound=["look"])
        self.assertEqual(self.hotkey_lines("err"),
                         ["nimra: could not register the look hotkey: the desktop did not bind Ctrl+Alt+L"])
        self.assertEqual(self.hotkey_lines("out"), ["nimra: hotkeys ready (panel, capture, dashboard, kill)"])

    def test_activated_and_deactivated_drive_push_to_talk(self):
        self.start("wl-ptt")
        # Held for 600 ms: starts at the press, stops at the release.
        self.assertTrue(self.desktop.fire("panel", True))
        self.wait_seen(["hotkey:panel", "voice:start"], "push-to-talk's start")
        wait_until(lambda: self.x.windows_with_role("panel", only_visible=True), what="the quick-ask panel")
        time.sleep(0.6)  # held past the 400 ms hold threshold
        # Still listening: the panel has not ended its recording on its own.
        self.assertEqual(self.invoke("voice_state"), {"ok": True})
        self.assertTrue(self.desktop.fire("panel", False))
        self.wait_seen(["hotkey:panel", "voice:start", "hotkey:panel", "voice:stop"], "push-to-talk's stop")
        self.assertEqual(self.invoke("voice_state"), {"ok": False})
        self.assertTrue(self.x.windows_with_role("panel", only_visible=True))
        # A tap leaves it listening hands-free; a press a while later stops it, its release nothing.
        self.desktop.fire("panel", True)
        self.desktop.fire("panel", False)
        self.wait_seen(["hotkey:panel", "voice:start"] * 1 + ["hotkey:panel", "voice:stop", "hotkey:panel", "voice:start"],
                       "the tap's start")
        time.sleep(0.5)
        self.desktop.fire("panel", True)
        self.desktop.fire("panel", False)
        self.wait_seen(["hotkey:panel", "voice:start", "hotkey:panel", "voice:stop"] * 2, "the second press's stop")

    def test_a_broadcast_hotkey_acts_on_the_press_only(self):
        self.start("wl-kill")
        self.desktop.fire("kill", True)
        self.wait_seen(["hotkey:kill"], "the kill broadcast")
        self.desktop.fire("kill", False)
        self.desktop.fire("dashboard", True)
        self.desktop.fire("dashboard", False)
        self.wait_seen(["hotkey:kill", "hotkey:dashboard"], "the dashboard broadcast")
        self.x.wait_for_window("dashboard", visible=True)

    def test_region_capture_crops_the_portal_picture_and_takes_its_file_away(self):
        self.start("wl-shot")
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        answer = self.invoke("capture_region", {"region": {"x": 100, "y": 50, "width": 120, "height": 40}})
        self.assertIn("ok", answer, answer)
        image = answer["ok"] if isinstance(answer["ok"], str) else answer["ok"].get("image", answer["ok"])
        width, height, rgba = read_png(base64.b64decode(image, validate=True))
        self.assertEqual((width, height), (120, 40))
        for x, y in [(0, 0), (119, 0), (0, 39), (119, 39), (57, 21)]:
            offset = (y * width + x) * 4
            self.assertEqual(tuple(rgba[offset:offset + 4]), (*gradient(100 + x, 50 + y), 255), (x, y))
        # The fixed file the desktop wrote is gone: the next capture cannot find the last picture.
        self.assertFalse(Path(str(picture) + ".out.png").exists())
        shots = self.desktop.calls("Screenshot")
        self.assertEqual(len(shots), 1)
        self.assertEqual(shots[0]["options"].get("interactive"), False)

    def test_a_refused_picture_is_an_error_never_an_image(self):
        self.start("wl-refused", screenshot_response=2)
        answer = self.invoke("capture_region", {"region": {"x": 0, "y": 0, "width": 0, "height": 0}})
        self.assertEqual(answer, {"err": "screen capture failed: the desktop's screenshot portal: the request was refused"})
        self.desktop.configure(screenshot_response=1)
        answer = self.invoke("capture_region", {"region": {"x": 0, "y": 0, "width": 0, "height": 0}})
        self.assertEqual(answer, {"err": "screen capture failed: the desktop's screenshot portal: the request was cancelled"})

    def test_the_look_action_takes_the_screen_fallback(self):
        self.start("wl-look")
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        # An X client in front is not what the user works in on a Wayland desktop: nothing says so.
        self.x.spawn(["xterm", "-geometry", "60x20+10+10", "-T", "an X client"], name="xterm")
        time.sleep(1)
        self.desktop.fire("look", True)
        self.desktop.fire("look", False)
        wait_until(lambda: any(s.startswith("look:") for s in self.seen()), timeout=30, what="the look broadcast")
        look = json.loads(next(s for s in self.seen() if s.startswith("look:"))[len("look:"):])
        self.assertEqual((look["window_title"], look["application"], look["error"]), ("Whole screen", "", ""))
        self.assertEqual(look["region"], {"x": 0, "y": 0, "width": 640, "height": 480, "monitor": 0})
        width, height, rgba = read_png(base64.b64decode(look["image"], validate=True))
        self.assertEqual((width, height), (640, 480))
        self.assertEqual(tuple(rgba[(300 * 640 + 400) * 4:][:4]), (*gradient(400, 300), 255))

    def test_without_the_portal_the_x11_grab_says_what_it_can_do(self):
        self.start("wl-noportal", portals=False)
        self.assertIn("nimra: the desktop offers no global-shortcut portal: the hotkeys work only while a Nimra "
                      "window has the focus", self.shell.lines("err"))
        self.assertEqual(self.hotkey_lines("out"), ["nimra: hotkeys ready (panel, capture, look, dashboard, kill)"])


if __name__ == "__main__":
    unittest.main()
