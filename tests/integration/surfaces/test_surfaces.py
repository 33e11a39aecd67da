"""The dot, the quick-ask panel, the selection overlay and the look action in the real shell,
driven as a user drives them (xdotool pointer and keys) under openbox and xcompmgr, against
the fake backend. Screenshots of the dot, the panel and the overlay are written to the
artifacts folder."""

import base64
import contextlib
import ctypes
import json
import os
import re
import signal
import subprocess
import time
import unittest
from pathlib import Path

from nimra_harness import ARTIFACTS, BUILD_DIR, SOURCE_DIR, XSession, descendants, process_name, wait_until

PAINT = BUILD_DIR / "tests/integration/capture/capture_paint"
SHOTS = ARTIFACTS / "surfaces"

# Records every payload of the shell's events in the page, in arrival order.
RECORD_EVENTS = """
window.__seen = [];
for (const name of ['nimra://hotkey', 'nimra://selection', 'nimra://selection-ended', 'nimra://look']) {
  await window.__NIMRA_IPC__.listen(name, (payload) => window.__seen.push([name, payload]));
}
return true;
"""


def invoke_script(command, args=None):
    return (f"try {{ return {{ok: await window.__NIMRA_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})})}}; }}"
            f" catch (e) {{ return {{err: String(e)}}; }}")


def painted(x0, y0, w, h):
    """The painter's pattern at a desktop rectangle as RGBA rows (see capture/paint_client.cpp)."""
    out = bytearray()
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            out += bytes((x & 255, y & 255, ((x >> 8) & 15) | (((y >> 8) & 15) << 4), 255))
    return bytes(out)


def lower_window(display, window_id):
    """Puts a window at the bottom of the stack, under everything the window manager keeps."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    dpy = ctypes.c_void_p(x11.XOpenDisplay(display.encode()))
    if not dpy.value:
        raise RuntimeError(f"cannot open {display}")
    x11.XLowerWindow(dpy, ctypes.c_ulong(window_id))
    x11.XSync(dpy, 0)
    x11.XCloseDisplay(dpy)


class SurfacesTest(unittest.TestCase):
    # -- session ----------------------------------------------------------------------------
    def open_session(self, name, size=(1920, 1080), monitors=None, painter=False, compositor=True):
        self.x = XSession(f"surfaces-{name}", size=size, monitors=monitors, wm=True, compositor=compositor).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        SHOTS.mkdir(parents=True, exist_ok=True)
        self.log = self.x.logdir / "fake-backend.requests.jsonl"
        fake = self.x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"],
                            name="fake-backend", env={"NIMRA_FAKE_LOG": str(self.log)})
        fake.wait_for_line(r"listening")
        if painter:
            before = set(self.top_level_windows())
            self.x.spawn([PAINT, "pattern"], name="painter").wait_for_line(r"^ready$", timeout=30)
            for wid in set(self.top_level_windows()) - before:
                lower_window(self.x.display, wid)
        self.shell, self.control = self.x.start_test_shell()
        self.shell.wait_for_line(r"nimra: desktop shell ready", timeout=40)
        for label in ("chat", "dot", "panel", "dashboard"):
            self.control.wait_ready(label)

    def top_level_windows(self):
        out = self.x.run(["xwininfo", "-root", "-children"]).stdout
        return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+) ", out, re.M)]

    def invoke(self, command, args=None, window="chat"):
        answer = self.control.eval(window, invoke_script(command, args))
        self.assertIn("ok", answer, f"{command} failed: {answer}")
        return answer["ok"]

    def visible(self, label):
        return self.control.request("state", window=label).get("visible")

    def record_events(self, *labels):
        for label in labels:
            self.assertTrue(self.control.eval(label, RECORD_EVENTS))

    def seen(self, label, name):
        return [p for n, p in self.control.eval(label, "return window.__seen;") if n == name]

    def requests(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def page(self, label, expression):
        return self.control.eval(label, f"return {expression};")

    def state_file(self):
        return json.loads((self.x.root / "home/.config/com.nimra.desktop/nimra-state.json").read_text())

    # -- the user's hands -------------------------------------------------------------------
    def xdo(self, *args):
        self.x.run(["xdotool", *map(str, args)])

    def drag(self, start, end, steps=8, hold=None):
        """Presses at `start`, moves to `end` in steps and releases; `hold` runs before release."""
        self.xdo("mousemove", *start)
        time.sleep(0.15)
        self.xdo("mousedown", 1)
        time.sleep(0.15)
        for i in range(1, steps + 1):
            self.xdo("mousemove", start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
            time.sleep(0.04)
        time.sleep(0.2)
        if hold:
            hold()
        self.xdo("mouseup", 1)

    def click(self, at):
        self.xdo("mousemove", *at)
        time.sleep(0.15)
        self.xdo("click", 1)

    def key(self, keys):
        self.xdo("key", "--clearmodifiers", keys)

    def overlay_window(self):
        out = self.x.run(["xdotool", "search", "--onlyvisible", "--name", "^Select a region$"], check=False).stdout
        return int(out.split()[0]) if out.split() else None

    def shot(self, name, crop=None, painted=True, dark=False):
        """A screenshot of the composited screen (cut to `crop`); with `painted`, taken once the
        cut shows more than one flat colour (with `dark`, once it is mostly the dark glass of a
        panel), as the web view and the compositor may still be catching up."""
        path = SHOTS / f"{name}.png"

        def take():
            self.x.screenshot(path)
            if crop:
                x, y, w, h = crop
                self.x.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", path])
            spread, mean = map(float, self.x.run(["convert", path, "-colorspace", "Gray", "-format",
                                                  "%[fx:standard_deviation] %[fx:mean]", "info:"]).stdout.split())
            return not painted or (spread > 0.02 and (not dark or mean < 0.3))

        wait_until(take, timeout=15, interval=0.3, what=f"the {name} to be painted")
        return path

    def rgba(self, png_path):
        done = subprocess.run(["convert", str(png_path), "-depth", "8", "rgba:-"], capture_output=True, check=True)
        return done.stdout

    def check_quiet(self):
        self.assertTrue(self.shell.alive(), f"the shell died:\n{self.shell.stderr()}")
        self.assertNotRegex(self.shell.stderr(), r"X Error|BadMatch|BadWindow|Gdk-CRITICAL|Gdk-WARNING")

    # -- the dot ----------------------------------------------------------------------------
    def test_the_dot_is_shown_dragged_and_clicked(self):
        self.open_session("dot")
        self.assertEqual(self.invoke("set_dot_enabled", {"enabled": True}), True)
        dot = self.x.wait_for_window("dot")
        g = self.x.window_geometry(dot)
        self.assertEqual((g["x"], g["y"], g["width"], g["height"]), (1788, 912, 72, 72))
        wait_until(lambda: self.page("dot", "document.querySelector('.dot__glyph')?.textContent") == "●",
                   what="the dot's idle glyph")
        wait_until(lambda: self.page("dot", "document.querySelectorAll('.dot__badge').length") == 0, timeout=20,
                   what="the dot to see the backend")
        self.assertEqual(self.page("dot", "document.querySelector('.dot-shell').title"), "Nimra is ready")
        time.sleep(0.5)
        self.shot("dot", crop=(g["x"] - 24, g["y"] - 24, 120, 120))

        # A drag moves the dot with the pointer, saves where it went, and toggles nothing.
        centre = (g["x"] + 36, g["y"] + 36)
        at = lambda x, y: lambda: (lambda m: m if (m["x"], m["y"]) == (x, y) else None)(self.x.window_geometry(dot))  # noqa: E731
        # The button stays down until the dot has arrived: on a loaded machine the page's drag
        # request may reach the shell only after the last move.
        arrived = []
        self.drag(centre, (centre[0] - 600, centre[1] - 300),
                  hold=lambda: arrived.append(wait_until(at(g["x"] - 600, g["y"] - 300), timeout=30,
                                                         what="the dot to follow the pointer")))
        moved = arrived[0]
        self.assertEqual((moved["x"], moved["y"]), (g["x"] - 600, g["y"] - 300))
        wait_until(lambda: (self.state_file().get("dot_position") or {}).get("x") == g["x"] - 600,
                   what="the dot's place in the state file")
        self.assertEqual(self.state_file()["dot_position"]["y"], g["y"] - 300)
        self.assertTrue(self.state_file()["dot_enabled"])
        time.sleep(0.5)
        self.assertFalse(self.visible("panel"))

        # A click opens the panel beside the dot, a second one closes it.
        centre = (moved["x"] + 36, moved["y"] + 36)
        self.click(centre)
        wait_until(lambda: self.visible("panel"), what="the panel to open")
        panel = self.x.window_geometry(self.x.wait_for_window("panel"))
        self.assertEqual((panel["x"], panel["y"]), (moved["x"] + 56, 1080 - 620 - 8))
        self.click(centre)
        wait_until(lambda: not self.visible("panel"), what="the panel to close")

        # A drag request that reaches the shell only after the pointer has come to rest (a busy
        # page) still brings the dot to the pointer, without waiting for another move.
        self.assertTrue(self.page("dot", "(window.__late = (e) => e.stopPropagation(), "
                                         "window.addEventListener('mousedown', window.__late, true), true)"))
        late_target = (moved["x"] + 200, moved["y"] + 100)

        def late_request():
            time.sleep(0.3)
            self.assertEqual(self.x.window_geometry(dot)["x"], moved["x"])  # nothing asked yet
            self.control.eval("dot", "await window.__NIMRA_IPC__.invoke('plugin:window|start_dragging'); return true;")
            wait_until(at(*late_target), timeout=30, what="the dot to catch up with the resting pointer")

        self.drag(centre, (centre[0] + 200, centre[1] + 100), hold=late_request)
        self.assertTrue(self.page("dot", "(window.removeEventListener('mousedown', window.__late, true), true)"))
        moved = self.x.window_geometry(dot)
        centre = (moved["x"] + 36, moved["y"] + 36)

        # The backend going away shows the offline mark.
        self.x.procs[[p.name for p in self.x.procs].index("fake-backend")].stop()
        wait_until(lambda: "·" in self.page("dot", "[...document.querySelectorAll('.dot__badge')].map(b => b.textContent)"),
                   timeout=30, what="the offline mark")
        time.sleep(0.4)
        self.shot("dot-offline", crop=(moved["x"] - 24, moved["y"] - 24, 120, 120))
        self.check_quiet()

    # -- the panel --------------------------------------------------------------------------
    def test_the_panel_asks_the_backend(self):
        self.open_session("panel")
        self.invoke("set_dot_enabled", {"enabled": True})
        dot = self.x.window_geometry(self.x.wait_for_window("dot"))
        self.click((dot["x"] + 36, dot["y"] + 36))
        wait_until(lambda: self.visible("panel"), what="the panel to open")
        wait_until(lambda: self.page("panel", "document.querySelector('.panel__header .chip')?.textContent")
                   == "Nimra is ready", timeout=20, what="the panel to see the backend")
        panel = self.x.window_geometry(self.x.wait_for_window("panel"))

        # Typed into the focused panel, sent with Enter.
        box = self.page("panel", "(() => { const r = document.querySelector('.composer textarea')"
                                 ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        self.click((panel["x"] + int(box[0]), panel["y"] + int(box[1])))
        wait_until(lambda: self.page("panel", "document.activeElement?.tagName") == "TEXTAREA"
                   and self.x.active_window() == self.x.wait_for_window("panel"), what="the panel's keyboard")
        self.xdo("type", "--delay", "20", "What is on my calendar?")
        wait_until(lambda: self.page("panel", "document.querySelector('.composer textarea').value")
                   == "What is on my calendar?", what="the typed question")
        self.key("Return")
        wait_until(lambda: self.page("panel", "document.querySelectorAll('.message .status--COMPLETED').length") == 1,
                   timeout=40, what="the answer")
        chats = [r for r in self.requests() if r.get("method") == "POST" and r.get("path") == "/chat"]
        self.assertEqual(len(chats), 1)
        self.assertEqual(chats[0]["origin"], "app://localhost")
        self.assertEqual(chats[0]["body"]["message"], "What is on my calendar?")
        self.assertEqual(chats[0]["body"]["context"]["image"], None)
        texts = self.page("panel", "[...document.querySelectorAll('.message')].map(m => "
                                   "m.querySelector('.message__role').textContent)")
        self.assertEqual(texts, ["You", "Nimra"])
        self.assertEqual(self.page("panel", "document.querySelector('.composer textarea').value"), "")
        # The chat window keeps its own conversation.
        self.assertEqual(self.page("chat", "document.querySelectorAll('.chat__message').length"), 0)
        time.sleep(0.8)
        self.shot("panel", crop=(panel["x"] - 16, panel["y"] - 16, panel["width"] + 32, panel["height"] + 32), dark=True)

        # Dragging the header moves the panel.
        self.drag((panel["x"] + 120, panel["y"] + 20), (panel["x"] - 280, panel["y"] - 200))
        wait_until(lambda: self.x.window_geometry(self.x.wait_for_window("panel"))["x"] == panel["x"] - 400,
                   what="the panel to follow its header")
        self.check_quiet()

    def test_push_to_talk_sends_what_was_said_from_the_panel(self):
        self.open_session("voice")
        # Held for a while: the panel opens, records the (stand-in) microphone while the keys
        # are down, and sends the transcript when they come up.
        self.xdo("keydown", "ctrl+shift+space")
        wait_until(lambda: self.visible("panel"), what="the panel to open")
        wait_until(lambda: self.page("panel", "document.querySelectorAll('.wave__bar').length") == 24, timeout=45,
                   what="the panel to listen")
        self.assertEqual(self.page("panel", "document.querySelector('.listening__hint').textContent"),
                         "Let go of Ctrl+Shift+Space (or press it again) to send · Esc to cancel")
        time.sleep(1.2)
        self.xdo("keyup", "ctrl+shift+space")
        chats = wait_until(lambda: [r for r in self.requests() if r.get("method") == "POST" and r.get("path") == "/chat"],
                           timeout=30, what="the spoken question")
        self.assertEqual(chats[0]["body"]["message"], "transcribed by the fake backend")
        uploads = [r for r in self.requests() if r.get("path") == "/voice/transcribe"]
        self.assertEqual(len(uploads), 1)
        self.assertTrue(uploads[0]["contentType"].startswith("multipart/form-data"))
        wait_until(lambda: self.page("panel", "document.querySelectorAll('.message .status--COMPLETED').length") == 1,
                   timeout=40, what="the answer")
        # Listening has ended on the shell's side as well.
        self.assertFalse(self.invoke("voice_state", window="panel"))
        self.check_quiet()

    # -- the overlay ------------------------------------------------------------------------
    def test_the_capture_hotkey_selects_a_region_whose_picture_reaches_the_panel(self):
        # Two monitors whose desktop does not start at the screen's corner: the overlay stands
        # at 300, 100 and its rectangles must land there on the desktop.
        self.open_session("capture", size=(2900, 1150), monitors=[(1280, 1000, 300, 100), (1280, 1000, 1580, 100)],
                          painter=True)
        self.record_events("chat", "panel", "dashboard")
        self.key("ctrl+shift+s")
        overlay = wait_until(self.overlay_window, what="the overlay")
        g = self.x.window_geometry(overlay)
        self.assertEqual((g["x"], g["y"], g["width"], g["height"]), (300, 100, 2560, 1000))
        self.control.wait_ready("overlay")
        time.sleep(0.6)

        # Below the chat window, where the desktop shows.
        start, end = (350, 1010), (350 + 320, 1010 + 80)
        self.drag(start, end, hold=lambda: self.shot("overlay"))
        wait_until(lambda: self.overlay_window() is None, timeout=20, what="the overlay to close")
        wait_until(lambda: self.visible("panel"), what="the panel to open")

        region = {"x": 350, "y": 1010, "width": 320, "height": 80, "monitor": 0}
        for label in ("chat", "panel", "dashboard"):
            selections = wait_until(lambda: self.seen(label, "nimra://selection"), what=f"the selection in {label}")
            self.assertEqual(len(selections), 1)
            self.assertEqual(selections[0]["region"], region)
        self.assertEqual([p for p in self.seen("chat", "nimra://hotkey")], ["capture"])

        # The picture is the desktop under the rectangle: no tint, no box.
        image = self.seen("panel", "nimra://selection")[0]["image"]
        self.assertEqual(self.rgba(self.save_png(image, "capture-region")), painted(350, 1010, 320, 80))

        # Every waiting window holds it: the panel shows it, and a question takes it along.
        thumb = wait_until(lambda: self.page("panel", "document.querySelector('.mini-thumb')?.src"),
                           what="the panel's thumbnail")
        self.assertEqual(thumb, "data:image/png;base64," + image)
        self.assertEqual(self.page("panel", "document.querySelector('.composer textarea').placeholder"),
                         "Ask about the selected region…")
        self.assertTrue(self.page("chat", "document.querySelector('.mini-thumb') !== null"))
        panel = self.x.window_geometry(self.x.wait_for_window("panel"))
        time.sleep(0.5)
        self.shot("panel-selection", crop=(panel["x"] - 16, panel["y"] - 16, panel["width"] + 32, panel["height"] + 32),
                  dark=True)
        self.control.eval("panel", """
            const box = document.querySelector('.composer textarea');
            const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
            set.call(box, 'What does this show?');
            box.dispatchEvent(new Event('input', { bubbles: true }));
            box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
            return true;""")
        chat = wait_until(lambda: [r for r in self.requests() if r.get("method") == "POST" and r.get("path") == "/chat"],
                          timeout=20, what="the question")
        self.assertEqual(chat[0]["body"]["context"]["image"], image)
        self.assertEqual(chat[0]["body"]["context"]["region"], region)
        wait_until(lambda: self.page("panel", "document.querySelector('.mini-thumb') === null"),
                   what="the sent selection to leave the panel")

        # Opened without any window asking (as the tray's "Select screen region" does): the
        # panel that the shell opens takes the picture; the other windows are left without it.
        self.invoke("hide_panel")
        self.invoke("open_overlay")
        wait_until(self.overlay_window, what="the overlay from the tray")
        self.control.wait_ready("overlay")
        time.sleep(0.6)
        self.drag((2000, 1010), (2000 + 200, 1010 + 60))
        wait_until(lambda: self.overlay_window() is None, timeout=20, what="the overlay to close again")
        second = wait_until(lambda: (lambda s: s[1] if len(s) > 1 else None)(self.seen("panel", "nimra://selection")),
                            what="the second selection")
        self.assertEqual(second["region"], {"x": 2000, "y": 1010, "width": 200, "height": 60, "monitor": 0})
        self.assertEqual(self.rgba(self.save_png(second["image"], "tray-region")), painted(2000, 1010, 200, 60))
        wait_until(lambda: self.visible("panel"), what="the panel to open again")
        wait_until(lambda: self.page("panel", "document.querySelector('.mini-thumb')?.src")
                   == "data:image/png;base64," + second["image"], what="the panel to take the picture")
        self.assertTrue(self.page("chat", "document.querySelector('.mini-thumb') === null"))
        self.check_quiet()

    def save_png(self, image, name):
        png = SHOTS / f"{name}.png"
        png.write_bytes(base64.b64decode(image, validate=True))
        return png

    def test_escape_cancels_the_overlay_without_a_selection(self):
        self.open_session("escape")
        self.record_events("chat", "panel")
        self.key("ctrl+shift+s")
        overlay = wait_until(self.overlay_window, what="the overlay")
        self.control.wait_ready("overlay")
        time.sleep(0.5)
        self.assertEqual(self.x.active_window(), overlay, "the overlay has the keyboard")
        self.key("Escape")
        wait_until(lambda: self.overlay_window() is None, timeout=10, what="the overlay to go")
        self.assertFalse(self.control.request("state", window="overlay").get("exists"))
        time.sleep(0.8)
        self.assertEqual(self.seen("chat", "nimra://selection"), [])
        self.assertFalse(self.visible("panel"))

        # And it opens again on the next press.
        self.key("ctrl+shift+s")
        wait_until(self.overlay_window, what="the overlay again")
        self.check_quiet()

    def test_escape_at_once_after_the_press_cancels_the_overlay(self):
        self.check_early_escape(compositor=True)

    @contextlib.contextmanager
    def web_process_held(self):
        """The pages' one web process held up meanwhile: the overlay's page cannot start listening
        in between, however fast this machine is, and on a busy one the xdotool calls alone can
        outlast the page's start."""
        pages = [p for p in descendants(self.shell.pid) if process_name(p).startswith("WebKitWebProc")]
        for pid in pages:
            os.kill(pid, signal.SIGSTOP)
        try:
            yield
        finally:
            for pid in pages:
                os.kill(pid, signal.SIGCONT)

    def check_early_escape(self, compositor):
        # From the moment the overlay is on screen and has the keyboard, while its page is still
        # loading, an Escape must not be lost on it. On a quiet machine that moment is some 50 ms
        # after the press; it is waited for here, so that a busy machine tests the same.
        self.open_session("early-escape", compositor=compositor)
        gone = lambda: self.overlay_window() is None and not self.control.request(  # noqa: E731
            "state", window="overlay").get("exists")
        for _ in range(5):
            listened = self.control.request("invokes", command="overlay_backdrop")["count"]
            with self.web_process_held():
                self.xdo("key", "ctrl+shift+s")
                overlay = wait_until(self.overlay_window, interval=0.002, what="the overlay")
                wait_until(lambda: self.x.active_window() == overlay, interval=0.002, what="the overlay's focus")
                self.xdo("key", "Escape")
            early = self.control.request("invokes", command="overlay_backdrop")["count"] == listened
            wait_until(gone, timeout=5, what="the overlay to go")
            if early:
                break
        else:
            self.fail("the overlay's page listened before every Escape: nothing early was tested")
        time.sleep(2.0)
        self.assertIsNone(self.overlay_window(), "the overlay came back")
        self.assertFalse(self.visible("panel"))
        # The next press opens it again, and Escape once its page is up closes it as well.
        self.key("ctrl+shift+s")
        wait_until(self.overlay_window, what="the overlay again")
        self.control.wait_ready("overlay")
        wait_until(lambda: self.control.request("invokes", command="overlay_backdrop")["count"] > listened,
                   what="the overlay's page to listen")
        self.key("Escape")
        wait_until(lambda: self.overlay_window() is None, timeout=10, what="the second overlay to go")
        self.check_quiet()

    def test_escape_50_ms_after_the_press_cancels_the_overlay(self):
        self.open_session("escape-50ms")
        self.xdo("key", "ctrl+shift+s")
        time.sleep(0.05)
        self.xdo("key", "Escape")
        wait_until(lambda: self.control.request("invokes", command="open_overlay")["count"] > 0,
                   what="a page to ask for the overlay")
        wait_until(lambda: self.overlay_window() is None and not self.control.request("state", window="overlay")
                   .get("exists"), timeout=5, what="the overlay to go")
        time.sleep(2.0)
        self.assertIsNone(self.overlay_window(), "the overlay came back")
        self.check_quiet()

    def test_a_cancel_ends_every_windows_wait_at_once(self):
        self.open_session("cancel-ends-all")
        self.record_events("chat", "panel", "dashboard")
        self.key("ctrl+shift+s")
        wait_until(self.overlay_window, what="the overlay")
        self.control.wait_ready("overlay")
        wait_until(lambda: self.control.request("invokes", command="open_overlay")["count"] >= 4,
                   what="every page's request")
        self.key("Escape")
        wait_until(lambda: self.overlay_window() is None, timeout=10, what="the overlay to go")
        for label in ("chat", "panel", "dashboard"):
            wait_until(lambda: self.seen(label, "nimra://selection-ended"), what=f"the end in {label}")
        # Told quietly: the user cancelled it.
        time.sleep(0.5)
        for label in ("chat", "panel", "dashboard"):
            self.assertFalse(self.page(label, "document.body.innerText.includes('selection cancelled')"), label)
        self.assertEqual(self.control.request("invokes", command="close_overlay")["count"], 0)
        # A selection made later, with no window asking, is for none of the windows that waited.
        self.invoke("open_overlay", window="dashboard")
        wait_until(self.overlay_window, what="an overlay nobody waits for")
        self.control.wait_ready("overlay")
        time.sleep(0.5)
        self.drag((200, 960), (400, 1040))
        wait_until(lambda: self.overlay_window() is None, timeout=20, what="the second overlay to close")
        wait_until(lambda: self.seen("chat", "nimra://selection"), what="the selection in chat")
        time.sleep(0.5)
        self.assertTrue(self.page("chat", "document.querySelector('.mini-thumb') === null"),
                        "the chat window was still waiting for a selection")
        self.assertTrue(self.page("dashboard", "document.querySelector('.mini-thumb') === null"))
        self.check_quiet()

    def test_a_drag_made_before_the_overlay_page_listens_is_selected(self):
        self.check_early_drag(compositor=True)

    def check_early_drag(self, compositor):
        self.open_session("early-drag", painter=True, compositor=compositor)
        self.record_events("panel")
        for attempt in range(5):
            listened = self.control.request("invokes", command="overlay_backdrop")["count"]
            # Below the chat window, where the painter's desktop shows.
            self.xdo("mousemove", 100, 950)
            time.sleep(0.2)
            with self.web_process_held():
                self.xdo("key", "ctrl+shift+s")
                wait_until(self.overlay_window, interval=0.002, what="the overlay")
                self.xdo("mousedown", 1)
                for x, y in ((150, 970), (220, 1000), (300, 1030)):
                    self.xdo("mousemove", x, y)
                self.xdo("mouseup", 1)
            early = self.control.request("invokes", command="overlay_backdrop")["count"] == listened
            selections = wait_until(lambda: (lambda s: s if len(s) > attempt else None)(
                self.seen("panel", "nimra://selection")), timeout=20, what="the selection")
            self.assertEqual(len(selections), attempt + 1)
            self.assertEqual(selections[-1]["region"], {"x": 100, "y": 950, "width": 200, "height": 80, "monitor": 0})
            self.assertEqual(self.rgba(self.save_png(selections[-1]["image"], "early-drag")),
                             painted(100, 950, 200, 80))
            wait_until(lambda: self.overlay_window() is None, timeout=20, what="the overlay to close")
            if early:
                break
            self.invoke("hide_panel")
            time.sleep(0.5)
        else:
            self.fail("the overlay's page listened before every drag: nothing early was tested")
        self.check_quiet()

    # -- the look action --------------------------------------------------------------------
    def test_the_look_hotkey_shows_nimra_the_window_in_front(self):
        self.open_session("look")
        self.record_events("chat", "panel", "dashboard")
        self.x.spawn(["xterm", "-T", "surfaces look xterm", "-geometry", "80x24+200+150"], name="xterm")
        term = wait_until(lambda: (self.x.run(["xdotool", "search", "--name", "^surfaces look xterm$"],
                                              check=False).stdout.split() or [None])[0], timeout=20, what="the xterm")
        self.xdo("windowactivate", "--sync", term)
        self.key("ctrl+alt+l")
        for label in ("chat", "panel", "dashboard"):
            looks = wait_until(lambda: self.seen(label, "nimra://look"), timeout=20, what=f"the look in {label}")
            self.assertEqual(len(looks), 1)
            self.assertEqual(looks[0]["window_title"], "surfaces look xterm")
            self.assertEqual(looks[0]["application"], "XTerm")
            self.assertEqual(looks[0]["error"], "")
        wait_until(lambda: self.visible("panel"), what="the panel to open")
        thumb = wait_until(lambda: self.page("panel", "document.querySelector('.mini-thumb')?.src"),
                           what="the panel's thumbnail")
        self.assertEqual(thumb, "data:image/png;base64," + self.seen("panel", "nimra://look")[0]["image"])
        self.assertEqual(self.seen("chat", "nimra://hotkey"), ["look"])

        # With the chat window in front, the picture goes out and nothing opens.
        self.invoke("hide_panel")
        wait_until(lambda: not self.visible("panel"), what="the panel to hide")
        self.invoke("open_chat")
        chat = self.x.wait_for_window("chat")
        self.xdo("windowactivate", "--sync", chat)
        wait_until(lambda: self.invoke("nimra_focused"), what="the chat window's focus")
        self.key("ctrl+alt+l")
        wait_until(lambda: len(self.seen("chat", "nimra://look")) == 2, timeout=20, what="the second look")
        time.sleep(1.0)
        self.assertFalse(self.visible("panel"))
        self.check_quiet()


if __name__ == "__main__":
    unittest.main()
