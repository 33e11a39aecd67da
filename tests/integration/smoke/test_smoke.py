"""The shell starts under X, maps its chat window with the embedded page, and ends."""

import signal
import unittest

from nimra_harness import ARTIFACTS, XSession, wait_until


class SmokeTest(unittest.TestCase):
    def test_chat_window_shows_the_embedded_page(self):
        with XSession("smoke") as x:
            shell = x.start_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            chat = x.wait_for_window("chat")
            geometry = x.window_geometry(chat)
            self.assertEqual(geometry["map_state"], "IsViewable")
            self.assertGreaterEqual(geometry["width"], 760)

            # The page paints its dark background once it has loaded from app://localhost; a
            # failed load would leave WebKit's light error page.
            shot = ARTIFACTS / "smoke" / "chat.png"

            def mean_grey():
                x.screenshot(shot, window=chat)
                return float(x.run(["convert", str(shot), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"]).stdout)

            try:
                wait_until(lambda: mean_grey() < 0.35, timeout=20, interval=0.25, what="the page to paint")
            except TimeoutError:
                self.fail(f"chat window looks unpainted (mean grey {mean_grey():.2f}), see {shot}")

            shell.signal(signal.SIGTERM)
            self.assertIn(shell.wait(timeout=10), (0, -signal.SIGTERM))


if __name__ == "__main__":
    unittest.main()
