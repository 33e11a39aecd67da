"""The web application's core inside the real shell: every window's page reaches the development
backend from app://localhost over HTTP and /ws (the real origin, CORS and content-security policy),
and the stop hotkey makes each loaded window send its own kill request."""

import json
import time
import unittest
from pathlib import Path

from nimra_harness import ARTIFACTS, XSession, wait_until

WINDOWS = 4  # chat, dot, panel and dashboard load the page at start; the overlay only on demand
ORIGIN = "app://localhost"


def requests(log: Path):
    if not log.exists():
        return []
    out = []
    for line in log.read_text(errors="replace").splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass  # a line still being written
    return out


class WebCoreInShellTest(unittest.TestCase):
    def test_pages_connect_and_the_stop_hotkey_kills_from_every_window(self):
        with XSession("web-core") as x:
            # The shell starts the development backend beside it as its sidecar; the sidecar keeps
            # the environment, so its request log shows what the pages sent.
            log = x.root / "backend-requests.jsonl"
            shell = x.start_shell(env={"NIMRA_FAKE_LOG": str(log)})
            shell.wait_for_line(r"^nimra: bundled backend starting on http://127\.0\.0\.1:8756$", timeout=30)
            shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
            chat = x.wait_for_window("chat")

            def sockets():
                return [r for r in requests(log) if r["method"] == "WS" and r["path"] == "/ws"]

            try:
                wait_until(lambda: len(sockets()) >= WINDOWS, timeout=45, interval=0.2, what=f"{WINDOWS} pages to open /ws")
            except TimeoutError:
                seen = [(r["method"], r["path"], r.get("origin")) for r in requests(log)]
                self.fail(f"{len(sockets())} sockets; requests: {seen}")
            for socket in sockets():
                self.assertEqual(socket["origin"], ORIGIN)
                self.assertNotIn("access_token", socket["query"])

            # HTTP from the same pages passes the real CORS answer and the page's policy.
            def page_requests(path):
                return [r for r in requests(log) if r["path"] == path and r["origin"] == ORIGIN]

            wait_until(lambda: len(page_requests("/settings/providers")) >= WINDOWS, timeout=20,
                       what="every page to ask for the providers")
            wait_until(lambda: page_requests("/auth/status"), timeout=20,
                       what="the chat window's sign-in probe")

            # The page never fell back to polling: its socket opened and stayed.
            self.assertEqual(page_requests("/events"), [])

            # What the user sees: the chat window drawn by the page, more than a plain background.
            # WebKit draws through GL, so the whole screen is taken and cut to the window.
            shot = ARTIFACTS / "web-core" / "chat-window.png"
            g = x.window_geometry(chat)

            def contrast():
                x.screenshot(shot)
                crop = f"{g['width']}x{g['height']}+{g['x']}+{g['y']}"
                out = x.run(["convert", str(shot), "-crop", crop, "+repage", "-colorspace", "Gray",
                             "-format", "%[fx:standard_deviation]", "info:"]).stdout
                return float(out)

            wait_until(lambda: contrast() > 0.03, timeout=30, interval=0.5, what=f"the chat page to paint ({shot})")
            time.sleep(1.5)  # the entrance animations settle
            x.screenshot(shot)
            x.run(["convert", str(shot), "-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}", "+repage", str(shot)])

            before = len(requests(log))
            x.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+Escape"])

            def kills():
                return [r for r in requests(log)[before:] if r["method"] == "POST" and r["path"] == "/security/kill"]

            wait_until(lambda: len(kills()) >= WINDOWS, timeout=20, interval=0.2,
                       what=f"a kill request from each of the {WINDOWS} windows")
            for kill in kills():
                self.assertEqual(kill["origin"], ORIGIN)
                self.assertEqual(kill["query"], {}, "no window had an active task: each stops all tasks")
            time.sleep(1.0)
            self.assertEqual(len(kills()), WINDOWS, "one kill request per window, not more")

            self.assertTrue(shell.alive())
            for line in shell.lines("out") + shell.lines("err"):
                self.assertNotIn("access_token", line)


if __name__ == "__main__":
    unittest.main()
