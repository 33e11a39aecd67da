"""Capture through the shell itself: its pages invoke list_monitors, capture_region and
capture_active_window over the real bridge, and the answers are checked against what the
helper client painted. The capture runs in the GTK process on its own X connection; an X error
there that reached GDK's or Xlib's handler would end the process or print to its stderr."""

import base64
import json
import re
import unittest

from nimra_harness import ARTIFACTS, BUILD_DIR, XSession, wait_until

from test_capture import PAINT, PROBE, RECTS, TWO_MONITORS, painted, rgba

OUT = ARTIFACTS / "capture-shell-files"


def invoke_script(command, args=None):
    return (f"try {{ return {{ok: await window.__NIMRA_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})})}}; }}"
            f" catch (e) {{ return {{err: String(e)}}; }}")


class ShellCapture(unittest.TestCase):
    def setUp(self):
        OUT.mkdir(parents=True, exist_ok=True)

    def start(self, x):
        shell, control = x.start_test_shell()
        control.wait_ready("chat")
        return shell, control

    def check_quiet(self, shell):
        self.assertTrue(shell.alive(), f"the shell died:\n{shell.stderr()}")
        self.assertNotRegex(shell.stderr(), r"X Error|BadMatch|BadWindow|BadDrawable|Gdk-WARNING")

    def invoke(self, control, command, args=None):
        answer = control.eval("chat", invoke_script(command, args))
        self.assertIn("ok", answer, f"{command} failed: {answer}")
        return answer["ok"]

    def decode(self, x, image, name):
        png = OUT / f"{name}.png"
        png.write_bytes(base64.b64decode(image, validate=True))
        raw = png.with_suffix(".rgba")
        done = x.run([PROBE, "decode", png, raw])
        info = json.loads(done.stdout)
        self.assertEqual((info["colour_type"], info["bit_depth"]), (6, 8))
        return info["width"], info["height"], raw.read_bytes()

    def test_monitors_and_region_capture_from_a_page(self):
        with XSession("capture-shell-regions", size=(3200, 1080), monitors=TWO_MONITORS) as x:
            args = []
            for rx, ry, rw, rh, rgb in RECTS:
                args += ["--rect", f"{rx},{ry},{rw},{rh},{rgb:06x}"]
            x.spawn([PAINT, "pattern", *args], name="painter").wait_for_line(r"^ready$", timeout=30)
            shell, control = self.start(x)

            self.assertEqual(self.invoke(control, "list_monitors"), [
                {"index": 0, "name": "NIMRA-0", "x": 0, "y": 0, "width": 1920, "height": 1080, "primary": True},
                {"index": 1, "name": "NIMRA-1", "x": 1920, "y": 0, "width": 1280, "height": 1024,
                 "primary": False},
            ])
            # Inside the green rectangle on monitor 1, where no window of the shell goes.
            answer = self.invoke(control, "capture_region", {"region": {"x": 2050, "y": 60, "width": 200,
                                                                        "height": 150}})
            self.assertEqual((answer["width"], answer["height"]), (200, 150))
            width, height, pixels = self.decode(x, answer["image"], "green")
            self.assertEqual((width, height), (200, 150))
            self.assertEqual(pixels, rgba(0x00FF00) * (200 * 150))
            # Starting left of monitor 1: only its part on the monitor, every pixel as painted.
            answer = self.invoke(control, "capture_region", {"region": {"x": 1820, "y": 480, "width": 300,
                                                                        "height": 150}})
            self.assertEqual((answer["width"], answer["height"]), (300, 150))
            width, height, pixels = self.decode(x, answer["image"], "crossing")
            self.assertEqual((width, height), (200, 150))
            self.assertEqual(pixels, painted(1920, 480, 200, 150))
            # The whole monitor: the answer echoes the requested 0 x 0.
            answer = self.invoke(control, "capture_region", {"region": [2000, 100, 0, 0]})
            self.assertEqual((answer["width"], answer["height"]), (0, 0))
            self.assertEqual(self.decode(x, answer["image"], "monitor1")[:2], (1280, 1024))

            err = control.eval("chat", invoke_script("capture_region", {"region": {"x": 3300, "y": 10, "width": 100,
                                                                                   "height": 100, "monitor": 1}}))
            self.assertTrue(err.get("err", "").startswith("could not encode PNG: "), err)
            self.check_quiet(shell)

    def test_active_window_from_a_page_passes_over_the_shell_and_takes_the_xterm(self):
        with XSession("capture-shell-active", wm=True) as x:
            x.spawn(["xterm", "-T", "shell capture xterm", "-geometry", "80x24+100+100"], name="xterm")
            wait_until(lambda: "shell capture xterm" in x.run(["xdotool", "search", "--name", "shell capture xterm",
                                                                 "getwindowname"], check=False).stdout,
                       timeout=20, what="the xterm")
            shell, control = self.start(x)
            # The chat window is in front and focused: ours, so passed over.
            payload = self.invoke(control, "capture_active_window")
            self.assertEqual(payload["error"], "")
            self.assertEqual(payload["window_title"], "shell capture xterm")
            self.assertEqual(payload["application"], "XTerm")
            width, height, _ = self.decode(x, payload["image"], "xterm")
            self.assertEqual((width, height), (payload["region"]["width"], payload["region"]["height"]))
            self.assertEqual(payload["region"]["monitor"], 0)
            self.check_quiet(shell)

    def test_screen_fallback_from_a_page(self):
        with XSession("capture-shell-fallback", size=(3200, 1080), monitors=TWO_MONITORS) as x:
            x.spawn([PAINT, "pattern"], name="painter").wait_for_line(r"^ready$", timeout=30)
            shell, control = self.start(x)
            payload = self.invoke(control, "capture_active_window")
            self.assertEqual(payload["error"], "")
            self.assertEqual(payload["window_title"], "Whole screen")
            self.assertEqual(payload["application"], "")
            self.assertEqual(payload["region"], {"x": 0, "y": 0, "width": 1920, "height": 1080, "monitor": 0})
            self.assertEqual(self.decode(x, payload["image"], "fallback")[:2], (1920, 1080))
            self.check_quiet(shell)

    def test_screen_fallback_moves_the_dot_and_panel_out_of_the_picture(self):
        with XSession("capture-shell-dot") as x:
            x.spawn([PAINT, "pattern"], name="painter").wait_for_line(r"^ready$", timeout=30)
            shell, control = self.start(x)
            self.invoke(control, "set_dot_enabled", {"enabled": True})
            self.invoke(control, "open_panel")
            wait_until(lambda: control.request("state", window="dot").get("visible") and
                       control.request("state", window="panel").get("visible"), timeout=10,
                       what="the dot and the panel")
            dot = x.window_geometry(x.wait_for_window("dot"))
            panel = x.window_geometry(x.wait_for_window("panel"))
            chat = x.window_geometry(x.wait_for_window("chat"))
            payload = self.invoke(control, "capture_active_window")
            self.assertEqual(payload["window_title"], "Whole screen")
            self.assertEqual(payload["region"], {"x": 0, "y": 0, "width": 1920, "height": 1080, "monitor": 0})
            width, height, pixels = self.decode(x, payload["image"], "dot-and-panel")
            self.assertEqual((width, height), (1920, 1080))
            # Where the dot and the panel stand, the picture shows what is beneath them: the
            # painted pattern, except where the chat window (which stays) covers it.
            def under_chat(px, py):
                return chat["x"] <= px < chat["x"] + chat["width"] and chat["y"] <= py < chat["y"] + chat["height"]

            checked = 0
            for name, g in (("dot", dot), ("panel", panel)):
                for row in range(g["y"], g["y"] + g["height"]):
                    want = painted(g["x"], row, g["width"], 1, rects=[])
                    for col in range(g["width"]):
                        px = g["x"] + col
                        if under_chat(px, row):
                            continue
                        at = (row * width + px) * 4
                        if pixels[at:at + 4] != want[col * 4:col * 4 + 4]:
                            self.fail(f"the {name} is in the picture at ({px}, {row})")
                        checked += 1
            self.assertGreater(checked, 1000, "some of the dot and the panel lie outside the chat window")
            # And both are back afterwards.
            self.assertTrue(control.request("state", window="dot").get("visible"))
            self.assertTrue(control.request("state", window="panel").get("visible"))
            self.check_quiet(shell)


if __name__ == "__main__":
    unittest.main()
