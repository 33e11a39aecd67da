"""The Theme Studio's "Download .json" in the real shell: the user's click opens a save dialog
with the page's file name, the file is written where the user says (also when the answer comes
after the page has let go of the file), and cancelling the dialog writes nothing."""

import json
import time
import unittest

from nimra_harness import ARTIFACTS, SOURCE_DIR, XSession, wait_until

NAME = "theme-download"


class ThemeDownloadTest(unittest.TestCase):
    def click_download(self, x, dashboard):
        # A real pointer click: the shell saves only what the user asked for. The window must be
        # in front first, or the click lands on whatever covers it.
        x.run(["xdotool", "windowactivate", "--sync", str(dashboard)], check=False)
        wait_until(lambda: x.run(["xdotool", "getactivewindow"], check=False).stdout.strip() == str(dashboard),
                   timeout=10, what="the dashboard in front")
        rect = self.c.eval("dashboard", """
            const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Download .json');
            button.scrollIntoView({ block: 'center' });
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            const r = button.getBoundingClientRect();
            return { x: r.left + r.width / 2, y: r.top + r.height / 2, scale: window.devicePixelRatio }""")
        geometry = x.window_geometry(dashboard)
        px = geometry["x"] + round(rect["x"] * rect["scale"])
        py = geometry["y"] + round(rect["y"] * rect["scale"])
        x.run(["xdotool", "mousemove", "--sync", str(px), str(py), "click", "1"])

    def save_dialog(self, x, dashboard):
        """Clicks "Download .json" until the save dialog shows, as a user would click again when a
        click is lost to a page that is still settling; the modal dialog takes every later click."""
        for _ in range(3):
            self.click_download(x, dashboard)
            try:
                return wait_until(lambda: x.run(["xdotool", "search", "--onlyvisible", "--name", "^Save File$"],
                                                check=False).stdout.split(), timeout=8, what="the save dialog")[0]
            except TimeoutError:
                continue
        self.fail("no save dialog after three clicks on Download .json")

    def test_the_user_saves_and_cancels(self):
        with XSession(NAME, wm=True) as x:
            self.x = x
            fake = x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"], name="fake-backend")
            fake.wait_for_line(r"listening")
            shell, self.c = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=40)
            self.c.wait_ready("chat")
            self.c.wait_ready("dashboard")
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelector('.sidebar__item--active')?.textContent")
                       == "Overview", timeout=30, what="the dashboard on Overview")
            self.c.eval("chat", "await window.__NIMRA_IPC__.invoke('open_dashboard', { route: 'settings' }); return true")
            wait_until(lambda: self.c.try_eval("dashboard", "return [...document.querySelectorAll('button')]"
                                                            ".some((b) => b.textContent.trim() === 'Download .json')"),
                       timeout=30, what="the Theme Studio in Settings")
            dashboard = x.wait_for_window("dashboard")
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelector('.main h1')?.textContent")
                       == "Settings", timeout=30, what="the Settings view")

            # Save: the dialog offers the page's name; the user types where it goes.
            dialog = self.save_dialog(x, dashboard)
            x.screenshot(ARTIFACTS / NAME / "save-dialog.png")
            # The page frees its file ten seconds after the click; the answer may come later.
            time.sleep(11)
            target = x.root / "home" / "exported.json"
            x.run(["xdotool", "windowactivate", "--sync", dialog])
            x.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            x.run(["xdotool", "type", "--delay", "5", str(target)])
            x.run(["xdotool", "key", "Return"])
            wait_until(lambda: target.exists() and target.stat().st_size > 0, timeout=20, what="the saved theme file")
            wait_until(lambda: self._parses(target), timeout=10, what="the whole file")
            doc = json.loads(target.read_text())
            self.assertEqual(doc["basedOn"], "midnight")
            self.assertEqual(len(doc["tokens"]), 15)
            self.assertIn("--accent", doc["tokens"])

            # Cancel: nothing is written anywhere.
            before = sorted(p.name for p in (x.root / "home").rglob("*.json"))
            dialog = self.save_dialog(x, dashboard)
            x.run(["xdotool", "windowactivate", "--sync", dialog])
            x.run(["xdotool", "key", "Escape"])
            wait_until(lambda: not x.run(["xdotool", "search", "--onlyvisible", "--name", "^Save File$"],
                                         check=False).stdout.split(), timeout=10, what="the dialog to close")
            time.sleep(1)
            self.assertEqual(sorted(p.name for p in (x.root / "home").rglob("*.json")), before)
            self.assertTrue(shell.alive())

    @staticmethod
    def _parses(path):
        try:
            json.loads(path.read_text())
            return True
        except ValueError:
            return False


if __name__ == "__main__":
    unittest.main()
