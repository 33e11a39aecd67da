"""The shell told it runs in a Wayland session (WAYLAND_DISPLAY set; its windows stay on the
X server, as on XWayland), with the real xdg-desktop-portal frontend on the test's private
session bus and a fake desktop behind it (tests/harness/fake_portal_backend.py): the five
hotkeys are bound through the GlobalShortcuts portal, its Activated and Deactivated signals
drive push-to-talk, pictures come from the Screenshot portal, and without the portal the X11
grab takes over with a line that says what that means."""

import base64
import json
import os
import signal
import subprocess
import struct
import time
import unittest
import zlib
from pathlib import Path

from nimra_harness import XSession, descendants, process_name, wait_until
from wayland_harness import name_owned, start_portals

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


# The overlay's dimming (#080c12 at 0x59) over a picture's pixel, as the page lays it.
TINT, TINT_ALPHA = (0x08, 0x0C, 0x12), 0x59


def dimmed(pixel):
    return tuple((c * (255 - TINT_ALPHA) + t * TINT_ALPHA + 127) // 255 for c, t in zip(pixel, TINT))


def near(a, b, tolerance=2):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class PortalSession(unittest.TestCase):
    def start(self, name, portals=True, ready=True, wm=False, store=False, contexts=False, **config):
        self.x = XSession(name, size=(640, 480), wm=wm).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        if store:
            # The permission store, which the frontend consults before it has the desktop ask.
            self.x.spawn(["/usr/libexec/xdg-permission-store", "--replace"], name="permission-store")
            wait_until(lambda: name_owned("org.freedesktop.impl.portal.PermissionStore"), timeout=20,
                       what="the permission store")
        self.desktop = start_portals(self.x) if portals else None
        if self.desktop and config:
            self.desktop.configure(**config)
        # `contexts`: the JavaScript contexts the engine reads answers in are watched
        # (tests/integration/framework/engine_contexts.c).
        preload = {"LD_PRELOAD": os.environ["NIMRA_ENGINE_CONTEXTS"]} if contexts else {}
        self.shell, self.control = self.x.start_test_shell(env={**SESSION, **preload})
        if ready:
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

    def test_a_picture_the_desktop_asks_the_user_about_says_so_in_time(self):
        # A desktop's first capture asks the user; nobody answers.
        self.start("wl-permission", store=True, access_delay=40)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        began = time.monotonic()
        answer = self.invoke("capture_region", {"region": {"x": 0, "y": 0, "width": 0, "height": 0}})
        took = time.monotonic() - began
        self.assertEqual(len(self.desktop.calls("AccessDialog")), 1)
        self.assertEqual(answer, {"err": "screen capture failed: the desktop's screenshot portal: the desktop asked for "
                                         "permission to take screenshots and got no answer in time; allowing it there "
                                         "lets Nimra take pictures"})
        self.assertLess(took, 25, "not longer than the portal's frontend waits for its desktop")
        self.assertEqual(self.invoke("app_status").keys(), {"ok"})

    def test_a_picture_allowed_before_that_never_comes_blames_no_dialog(self):
        # Allowed once: the frontend asks nobody, and the desktop then does not answer.
        self.start("wl-noanswer", store=True)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        self.assertIn("ok", self.invoke("capture_region", {"region": {"x": 0, "y": 0, "width": 4, "height": 4}}))
        self.assertEqual(len(self.desktop.calls("AccessDialog")), 1)
        self.desktop.configure(screenshot_delay=40)
        answer = self.invoke("capture_region", {"region": {"x": 0, "y": 0, "width": 0, "height": 0}})
        self.assertEqual(len(self.desktop.calls("AccessDialog")), 1, "no dialog the second time")
        self.assertEqual(answer, {"err": "screen capture failed: the desktop's screenshot portal: the desktop did not "
                                         "answer in time"})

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


    # -- answers that come late: nothing waits for them ---------------------------------------
    def overlays(self, only_visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if only_visible else []) + ["--name", "^Select a region$"]
        return self.x.run(argv, check=False).stdout.split()

    def test_the_capture_hotkey_with_a_slow_picture_opens_one_overlay(self):
        self.start("wl-slowshot", screenshot_delay=1)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        for label in ("dot", "panel", "dashboard"):
            self.control.wait_ready(label)
        # Every page invokes open_overlay on the hotkey.
        self.assertTrue(self.desktop.fire("capture", True))
        self.desktop.fire("capture", False)
        wait_until(lambda: self.desktop.calls("Screenshot"), timeout=10, what="the picture's request")
        # The shell answers meanwhile, and one more open_overlay joins the picture on its way.
        status = self.control.eval("chat", """
          window.__opened = window.__NIMRA_IPC__.invoke('open_overlay').then(() => 'opened', (e) => String(e));
          return await window.__NIMRA_IPC__.invoke('app_status').then(() => 'answered', (e) => String(e));
        """)
        self.assertEqual(status, "answered")
        self.assertEqual(self.desktop.calls("Screenshot answered"), [], "answered while the picture was on its way")
        self.assertEqual(self.control.eval("chat", "return await window.__opened;"), "opened")
        wait_until(lambda: self.overlays(), timeout=20, what="the overlay to map")
        time.sleep(1.5)  # any second overlay or picture would be under way by now
        self.assertEqual(len(self.overlays(only_visible=False)), 1)
        self.assertEqual(len(self.desktop.calls("Screenshot")), 1, "one picture for every page's call")
        # A region capture from the overlay is cut from that picture.
        self.control.wait_ready("overlay")
        answer = self.control.eval("overlay", invoke_script(
            "capture_region", {"region": {"x": 200, "y": 100, "width": 30, "height": 20}}))
        self.assertIn("ok", answer, answer)
        image = answer["ok"] if isinstance(answer["ok"], str) else answer["ok"].get("image", answer["ok"])
        width, height, rgba = read_png(base64.b64decode(image, validate=True))
        self.assertEqual((width, height), (30, 20))
        self.assertEqual(tuple(rgba[:4]), (*gradient(200, 100), 255))
        self.assertEqual(len(self.desktop.calls("Screenshot")), 1)
        self.assertTrue(self.shell.alive())

    def test_a_hotkey_capture_or_look_that_fails_tells_the_user_once(self):
        self.start("wl-told", screenshot_response=2)
        record = self.x.root / "notifications.jsonl"
        server = self.x.spawn(["/usr/bin/python3", Path(__file__).resolve().parent.parent / "notifications"
                               / "fake_notifications.py", record, "body"], name="fake-notifications")
        server.wait_for_line("^ready$")
        for label in ("dot", "panel", "dashboard"):
            self.control.wait_ready(label)  # every page answers the capture hotkey with open_overlay

        def told():
            if not record.exists():
                return []
            return [(n["summary"], n["body"]) for n in map(json.loads, record.read_text().splitlines())]

        self.assertTrue(self.desktop.fire("capture", True))
        self.desktop.fire("capture", False)
        wait_until(lambda: told(), timeout=20, what="the notification of the failed capture")
        self.desktop.fire("look", True)
        self.desktop.fire("look", False)
        wait_until(lambda: len(told()) >= 2, timeout=20, what="the notification of the failed look")
        time.sleep(1.5)  # a second notification of either would be on its way by now
        refused = "screen capture failed: the desktop's screenshot portal: the request was refused"
        notes = told()
        self.assertEqual(len(notes), 2, notes)
        self.assertEqual(notes[0], ("Nimra could not capture the screen", f"could not open the selection overlay: {refused}"))
        self.assertEqual(notes[1][0], "Nimra could not look at the screen")
        self.assertIn("the desktop's screenshot portal: the request was refused", notes[1][1])
        self.assertEqual(self.overlays(only_visible=False), [])

    def test_a_look_and_a_capture_the_desktop_never_answers_are_answered_when_its_wait_ends(self):
        # A capture whose overlay page is looked into while it loads; then a look and a capture
        # that the desktop, which allowed pictures before, never answers, while no page says
        # anything until the portal's wait ends and the pages' open_overlay are answered.
        self.start("wl-unanswered", store=True, contexts=True)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        for label in ("dot", "panel", "dashboard"):
            self.control.wait_ready(label)  # every page answers the capture hotkey with open_overlay
        c = self.control
        self.assertTrue(self.desktop.fire("capture", True))
        self.desktop.fire("capture", False)
        wait_until(lambda: c.request("state", window="overlay")["exists"], timeout=20, what="the overlay window")
        while not c.request("state", window="overlay")["ready"]:
            c.try_eval("overlay", "return [document.readyState, typeof window.__NIMRA_IPC__]")
        self.assertEqual(c.eval("overlay", "return typeof window.__NIMRA_IPC__.invoke"), "function")
        c.eval("overlay", invoke_script("cancel_selection"))
        wait_until(lambda: not self.overlays(only_visible=False), timeout=10, what="the overlay to close")

        self.desktop.configure(screenshot_delay=40)
        asked = len(self.desktop.calls("Screenshot"))
        self.desktop.fire("look", True)
        self.desktop.fire("look", False)
        time.sleep(0.03)
        self.desktop.fire("capture", True)
        self.desktop.fire("capture", False)
        wait_until(lambda: len(self.desktop.calls("Screenshot")) > asked, timeout=10, what="the picture's request")
        # Watched from the shell's log, not from a page: a look into a page is JavaScript too.
        self.shell.wait_for_line(r"could not open the selection overlay: .*did not answer in time", stream="err",
                                 timeout=40)
        time.sleep(3)  # what the pages do with their answers is done by now
        self.assertEqual([line for line in self.shell.lines("err") if line.startswith("engine-contexts:")], [])
        self.assertTrue(self.shell.alive())
        look = wait_until(lambda: next((s for s in self.seen() if s.startswith("look:")), None), what="the look")
        self.assertIn("did not answer in time", json.loads(look[len("look:"):])["error"])
        for label in ("chat", "dot", "panel", "dashboard"):
            self.assertEqual(c.eval(label, invoke_script("app_status")).keys(), {"ok"}, label)
        self.assertNotIn("CRITICAL", self.shell.stderr())

    def test_a_look_and_a_capture_together_share_one_picture(self):
        self.start("wl-together", screenshot_delay=0.5)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        self.desktop.fire("look", True)
        self.desktop.fire("look", False)
        time.sleep(0.03)
        self.desktop.fire("capture", True)
        self.desktop.fire("capture", False)
        wait_until(lambda: any(s.startswith("look:") for s in self.seen()), timeout=20, what="the look broadcast")
        look = json.loads(next(s for s in self.seen() if s.startswith("look:"))[len("look:"):])
        self.assertEqual(look["error"], "")
        wait_until(lambda: self.overlays(), timeout=20, what="the overlay to map")
        self.assertEqual(len(self.desktop.calls("Screenshot")), 1, "the later press joins the picture on its way")

    def screen(self):
        """The X screen as it is now: (width, RGB rows)."""
        out = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.x.env,
                             capture_output=True, check=True, timeout=30).stdout
        return 640, out

    @staticmethod
    def pixel(screen, x, y):
        width, rgb = screen
        return tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])

    def held_pages(self):
        """The pages' one web process held up meanwhile: nothing of any page loads or paints."""
        shell = self

        class Held:
            def __enter__(self):
                self.pids = [p for p in descendants(shell.shell.pid) if process_name(p).startswith("WebKitWebProc")]
                shell.assertTrue(self.pids, "no web process to hold")
                for pid in self.pids:
                    os.kill(pid, signal.SIGSTOP)

            def __exit__(self, *exc):
                for pid in self.pids:
                    os.kill(pid, signal.SIGCONT)

        return Held()

    def test_the_overlay_maps_with_the_desktops_picture_dimmed_before_its_page_has_loaded(self):
        self.start("wl-backdrop", wm=True)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        for label in ("dot", "panel", "dashboard"):
            self.control.wait_ready(label)
        points = [(x, y) for y in (10, 150, 300, 470) for x in (5, 100, 320, 630)]
        # A first overlay, loaded: its page pictures its hint for the next ones to show at once.
        self.desktop.fire("capture", True)
        self.desktop.fire("capture", False)
        wait_until(lambda: self.overlays(), timeout=20, what="the first overlay")
        self.control.wait_ready("overlay")
        time.sleep(2.0)  # the page has pictured its hint and shows its own picture by now
        settled = self.screen()
        for x, y in points:
            self.assertTrue(near(self.pixel(settled, x, y), dimmed(gradient(x, y))), (x, y))
        self.x.run(["xdotool", "key", "Escape"])
        wait_until(lambda: not self.overlays(only_visible=False), timeout=10, what="the first overlay to go")
        # The next one, with no page able to load or paint: the window shows the desktop's
        # picture, dimmed and with its hint, from the X server's painting alone.
        with self.held_pages():
            self.desktop.fire("capture", True)
            self.desktop.fire("capture", False)
            wait_until(lambda: self.overlays(), timeout=20, what="the overlay with its page held")
            time.sleep(0.5)
            first = self.screen()
        for x, y in points:
            self.assertTrue(near(self.pixel(first, x, y), dimmed(gradient(x, y))),
                            f"{(x, y)}: {self.pixel(first, x, y)} is not the picture dimmed, {dimmed(gradient(x, y))}")
        differ = [(x, y) for y in range(0, 480, 4) for x in range(0, 640, 4)
                  if not near(self.pixel(first, x, y), self.pixel(settled, x, y))]
        self.assertEqual(differ[:5], [], "the overlay before its page is not the overlay its page shows (the hint?)")
        # Its page, let go, joins it: the same window and picture, and nothing on screen moves.
        self.control.wait_ready("overlay")
        time.sleep(1.5)
        self.assertEqual(len(self.overlays(only_visible=False)), 1)
        self.assertEqual(len(self.desktop.calls("Screenshot")), 2)
        later = self.screen()
        differ = [(x, y) for y in range(0, 480, 4) for x in range(0, 640, 4)
                  if not near(self.pixel(first, x, y), self.pixel(later, x, y))]
        self.assertEqual(differ[:5], [], "the overlay changed once its page had loaded")
        # An Escape while its page cannot listen yet still ends it.
        self.x.run(["xdotool", "key", "Escape"])
        wait_until(lambda: not self.overlays(only_visible=False), timeout=10, what="the overlay to go")
        with self.held_pages():
            self.desktop.fire("capture", True)
            self.desktop.fire("capture", False)
            wait_until(lambda: self.overlays(), timeout=20, what="the overlay with its page held")
            self.x.run(["xdotool", "key", "Escape"])
            wait_until(lambda: not self.overlays(only_visible=False), timeout=10, what="the overlay to go at Escape")
        time.sleep(1.5)
        self.assertEqual(self.overlays(only_visible=False), [], "the pages' open_overlay brought it back")
        self.assertTrue(self.shell.alive())

    def test_the_overlay_is_full_screen_over_the_desktop(self):
        # A window manager that places windows as it likes; the overlay asks it for full screen.
        self.start("wl-fullscreen", wm=True)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        self.assertEqual(self.invoke("open_overlay"), {"ok": None})
        wait_until(lambda: self.overlays(), timeout=20, what="the overlay to map")
        overlay = int(self.overlays()[0])
        wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in self.x.xprop(overlay, "_NET_WM_STATE"), timeout=10,
                   what="the overlay's full-screen state")
        wait_until(lambda: {k: v for k, v in self.x.window_geometry(overlay).items() if k in ("x", "y", "width", "height")}
                   == {"x": 0, "y": 0, "width": 640, "height": 480}, timeout=10, what="the overlay over the screen")
        self.control.wait_ready("overlay")
        self.control.eval("overlay", invoke_script("cancel_selection"))

    def test_region_captures_during_a_slow_picture_are_answered_in_turn(self):
        self.start("wl-slowregion", screenshot_delay=1)
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        self.desktop.configure(picture=str(picture))
        script = """
          const ask = (x) => window.__NIMRA_IPC__.invoke('capture_region', {region: {x, y: 10, width: 16, height: 8}})
            .then((a) => 'ok', (e) => String(e));
          const status = window.__NIMRA_IPC__.invoke('app_status').then(() => performance.now());
          const began = performance.now();
          const all = Promise.all([ask(10), ask(300), ask(600)]).then((a) => [a, performance.now()]);
          const [answers, done] = await all;
          return {answers, status: (await status) - began, done: done - began};
        """
        result = self.control.eval("chat", script)
        self.assertEqual(result["answers"], ["ok", "ok", "ok"])
        self.assertLess(result["status"], result["done"], "app_status was not held behind the picture")
        self.assertEqual(len(self.desktop.calls("Screenshot")), 1, "the later captures joined the picture on its way")

    def close_chat(self):
        wid = self.x.wait_for_window("chat", visible=True)
        self.x.request_close(wid)


    def close_chat_while_binding(self, name, dot_on):
        self.start(name, ready=False, bind_delay=10)
        if dot_on:
            self.assertEqual(self.invoke("set_dot_enabled", {"enabled": True}), {"ok": True})
        wait_until(lambda: self.desktop.calls("BindShortcuts"), timeout=20, what="the binding's request")
        self.asked_at = time.monotonic()
        self.assertEqual(self.desktop.calls("BindShortcuts answered"), [])
        self.close_chat()

    def test_chat_closed_while_the_desktop_binds_hides_while_the_dot_is_on(self):
        self.close_chat_while_binding("wl-slowbind-dot", dot_on=True)
        wait_until(lambda: not self.x.windows_with_role("chat", only_visible=True), timeout=5, what="chat to hide")
        self.assertTrue(self.shell.alive())
        self.assertLess(time.monotonic() - self.asked_at, 8, "closed while the desktop was still binding")
        self.assertTrue(self.x.windows_with_role("chat"), "hidden, not destroyed")
        # The lines come when the desktop answers, and the shell runs on.
        self.shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=20)
        out = self.shell.lines("out")
        self.assertLess(out.index("nimra: hotkeys ready (panel, capture, look, dashboard, kill)"),
                        out.index("nimra: desktop shell ready"))
        self.desktop.fire("dashboard", True)
        self.x.wait_for_window("dashboard", visible=True)

    def test_chat_closed_while_the_desktop_binds_ends_the_shell_while_the_dot_is_off(self):
        self.close_chat_while_binding("wl-slowbind-nodot", dot_on=False)
        self.assertEqual(self.shell.wait(timeout=5), 0)
        self.assertLess(time.monotonic() - self.asked_at, 8, "ended while the desktop was still binding")

    def test_sigterm_while_the_desktop_binds_ends_the_shell_at_once(self):
        self.start("wl-slowbind-term", ready=False, bind_delay=10)
        wait_until(lambda: self.desktop.calls("BindShortcuts"), timeout=20, what="the binding's request")
        self.shell.signal(signal.SIGTERM)
        began = time.monotonic()
        self.assertEqual(self.shell.wait(timeout=2), 0)
        self.assertLess(time.monotonic() - began, 2)

    # -- the picture file, wherever and whatever it is ---------------------------------------
    def test_the_picture_file_is_read_only_as_this_users_own_regular_file(self):
        self.start("wl-picfile")
        picture = self.x.root / "desktop.png"
        write_png(picture, 640, 480, gradient)
        shm = Path("/dev/shm") / f"nimra-test-{os.getpid()}.png"
        self.addCleanup(lambda: [p.unlink() for p in Path("/dev/shm").glob(shm.name + "*") if p.is_file() or p.is_symlink()])
        region = {"region": {"x": 5, "y": 5, "width": 10, "height": 10}}
        # On another file system than the runtime folder (as a desktop's runtime folder is).
        self.assertNotEqual(os.stat("/dev/shm").st_dev, os.stat(self.x.root).st_dev)
        self.desktop.configure(picture=str(picture), picture_at=str(shm), picture_form="file")
        answer = self.invoke("capture_region", region)
        self.assertIn("ok", answer, answer)
        self.assertFalse(shm.exists(), "the picture was ours to remove")
        for form, why in (("symlink", "is a symbolic link"), ("other_user", "belongs to another user")):
            self.desktop.configure(picture_form=form)
            answer = self.invoke("capture_region", region)
            self.assertEqual(answer, {"err": f"screen capture failed: the desktop's screenshot portal: the picture {shm} {why}"},
                             form)
            self.assertTrue(os.path.lexists(shm), f"{form}: left where it was")
        # Nothing of the capture's is left in the runtime folder.
        runtime = Path(self.x.root) / "runtime"
        self.assertEqual([p.name for p in runtime.glob("nimra-capture-*")], [])

    # -- desktops that bind in CreateSession, or bind nothing ---------------------------------
    def test_a_desktop_that_binds_from_the_session_is_not_asked_again(self):
        self.start("wl-sessionbind", session_binds=True)
        self.assertEqual(self.hotkey_lines("out"), ["nimra: hotkeys ready (panel, capture, look, dashboard, kill)"])
        self.assertEqual(self.hotkey_lines("err"), [])
        created = self.desktop.calls("CreateSession")
        self.assertEqual(len(created), 1)
        offered = created[0]["options"].get("shortcuts")
        self.assertEqual([sid for sid, _ in offered], ["panel", "capture", "look", "dashboard", "kill"])
        self.assertEqual(self.desktop.calls("BindShortcuts"), [], "no second request (a desktop shows its settings)")
        # The session's name is the same at every start.
        self.assertTrue(created[0]["session"].endswith("/nimra_hotkeys"), created[0]["session"])
        self.assertNotIn(str(self.shell.pid), created[0]["session"])
        self.assertNotIn(str(self.shell.pid), created[0]["handle"])
        self.desktop.fire("kill", True)
        self.wait_seen(["hotkey:kill"], "the kill broadcast")

    def test_a_desktop_that_binds_nothing_leaves_the_x11_grab_in_charge(self):
        self.start("wl-bindnone", unbound=["panel", "capture", "look", "dashboard", "kill"])
        self.assertIn("nimra: the desktop's shortcut portal bound none of them: the hotkeys work only while a Nimra "
                      "window has the focus", self.shell.lines("err"))
        self.assertEqual(self.hotkey_lines("out"), ["nimra: hotkeys ready (panel, capture, look, dashboard, kill)"])
        self.assertFalse([line for line in self.shell.lines("err") if "could not register" in line])
        # The grab is real: the X server holds it for the shell.
        grab = self.x.run(["xdotool", "key", "ctrl+shift+Escape"], check=False)
        self.assertEqual(grab.returncode, 0)
        self.wait_seen(["hotkey:kill"], "the kill broadcast through the X grab")


if __name__ == "__main__":
    unittest.main()
