"""The screen commands on a desktop of two monitors: the monitor list, region captures and the
selection overlay over the whole desktop."""

import base64
import json
import struct
import unittest

from nimra_harness import XSession, wait_until

# Side by side, the second one shorter: the desktop box is 3200 x 1080.
TWO_MONITORS = [(1920, 1080, 0, 0), (1280, 1024, 1920, 0)]


def invoke_script(command, args=None):
    return (f"try {{ return {{ok: await window.__NIMRA_IPC__.invoke({json.dumps(command)}, {json.dumps(args or {})})}}; }}"
            f" catch (e) {{ return {{err: String(e)}}; }}")


def png_size(image_base64):
    png = base64.b64decode(image_base64, validate=True)
    assert png[:8] == b"\x89PNG\r\n\x1a\n", png[:8]
    return struct.unpack(">II", png[16:24])


class ScreenCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XSession("cmd-screen", size=(3200, 1080), monitors=TWO_MONITORS, wm=True, compositor=True).__enter__()
        cls.shell, cls.control = cls.x.start_test_shell()
        cls.control.wait_ready("chat")

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def invoke(self, command, args=None):
        return self.control.eval("chat", invoke_script(command, args))

    def overlay_windows(self):
        found = self.x.run(["xdotool", "search", "--onlyvisible", "--name", "^Select a region$"], check=False).stdout
        return [int(w) for w in found.split() if 'WM_WINDOW_ROLE(STRING) = "overlay"' in self.x.xprop(w, "WM_WINDOW_ROLE")]

    def test_list_monitors_in_the_platforms_order(self):
        self.assertEqual(self.invoke("list_monitors"), {"ok": [
            {"index": 0, "name": "NIMRA-0", "x": 0, "y": 0, "width": 1920, "height": 1080, "primary": True},
            {"index": 1, "name": "NIMRA-1", "x": 1920, "y": 0, "width": 1280, "height": 1024, "primary": False},
        ]})

    def test_capture_region_answers_the_requested_size(self):
        whole = self.invoke("capture_region", {"region": {"x": 2000, "y": 10, "width": 0, "height": 0}})["ok"]
        self.assertEqual((whole["width"], whole["height"]), (0, 0))
        self.assertEqual(png_size(whole["image"]), (1280, 1024))  # monitor 1, whole
        # As text, so that the key order the page received is kept.
        answer = self.control.eval(
            "chat", "return JSON.stringify(await window.__NIMRA_IPC__.invoke('capture_region', {region: [100, 50, 300, 200]}));")
        self.assertRegex(answer, r'^\{"image":"[A-Za-z0-9+/]+=*","width":300,"height":200\}$')
        crop = json.loads(answer)
        self.assertEqual((crop["width"], crop["height"]), (300, 200))
        self.assertEqual(png_size(crop["image"]), (300, 200))

    def test_the_overlay_covers_the_desktop_once_and_closes(self):
        self.assertEqual(self.invoke("cancel_selection"), {"ok": None})  # nothing to close
        self.assertEqual(self.invoke("open_overlay"), {"ok": None})
        overlay = wait_until(lambda: self.overlay_windows(), what="the overlay window")
        self.assertEqual(len(overlay), 1)
        geometry = self.x.window_geometry(overlay[0])
        self.assertEqual((geometry["x"], geometry["y"], geometry["width"], geometry["height"]), (0, 0, 3200, 1080))
        self.assertEqual(geometry["depth"], 32)  # see-through
        self.assertIn("Select a region", self.x.xprop(overlay[0], "_NET_WM_NAME", "WM_NAME"))
        self.assertIn("_NET_WM_STATE_ABOVE", self.x.xprop(overlay[0], "_NET_WM_STATE"))
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.x.xprop(overlay[0], "_NET_WM_STATE"))

        self.assertEqual(self.invoke("open_overlay"), {"ok": None})  # shown and focused, not made again
        self.assertEqual(self.overlay_windows(), overlay)

        self.assertEqual(self.invoke("close_overlay"), {"ok": None})
        wait_until(lambda: not self.overlay_windows(), what="the overlay to close")
        self.assertEqual(self.control.request("state", window="overlay").get("exists"), False)


if __name__ == "__main__":
    unittest.main()
