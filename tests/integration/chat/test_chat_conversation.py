"""A conversation in the real chat window of the shell's test variant, driven through
WebKitWebDriver, against the fake backend: a message with a picked file goes out as
{name, mime, data}, the answer comes back through the event stream, an approval card decides
in the backend, and the window is photographed as the user sees it."""

import base64
import json
import unittest

from nimra_harness import ARTIFACTS, SOURCE_DIR, XSession, wait_until
from webdriver import ENTER, WebDriverSession

NAME = "chat-conversation"


def requests(log_path):
    """The fake backend's request log, one JSON object a line."""
    if not log_path.exists():
        return []
    return [json.loads(line) for line in log_path.read_text().splitlines() if line.strip()]


class ChatConversationTest(unittest.TestCase):
    def test_conversation_in_the_real_chat_window(self):
        with XSession(NAME, wm=True) as x:
            log = x.logdir / "fake-backend.requests.jsonl"
            fake = x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"],
                           name="fake-backend", env={"NIMRA_FAKE_LOG": str(log)})
            fake.wait_for_line(r"listening")

            with WebDriverSession.start(x) as wd:
                self.assertEqual(wd.url(), "app://localhost/index.html#/chat")
                wd.wait_for(".chat .chip--ok", timeout=40)

                # Native-only controls are there: this page runs inside the shell.
                self.assertTrue(wd.execute("return window.__NIMRA_IPC__ !== undefined"))
                labels = wd.execute(
                    "return [...document.querySelectorAll('.chat button')].map((b) => b.textContent)")
                self.assertIn("Quit Nimra", labels)
                self.assertIn("This window", labels)

                notes = x.root / "meeting notes.txt"
                notes.write_text("- ship the chat window\n- invoices\n")
                wd.send_keys(wd.find("input.hidden-file"), str(notes))
                wd.wait_for(".attach-chip--text")
                self.assertEqual(wd.execute(
                    "return [...document.querySelectorAll('.attach-chip__name')].map((e) => e.textContent)"),
                    ["meeting notes.txt"])

                box = wd.find(".composer textarea")
                wd.send_keys(box, "Plan my day around these notes" + ENTER)
                wd.wait_for(".chat__message:not(.chat__message--user) .status--COMPLETED", timeout=40)
                wd.wait_for(".chat__message .plan")

                chats = [r for r in requests(log) if r.get("method") == "POST" and r.get("path") == "/chat"]
                self.assertEqual(len(chats), 1)
                self.assertEqual(chats[0]["origin"], "app://localhost")
                self.assertEqual(chats[0]["body"]["message"], "Plan my day around these notes")
                self.assertEqual(chats[0]["body"]["context"]["attachments"], [{
                    "name": "meeting notes.txt",
                    "mime": "text/plain",
                    "data": base64.b64encode(notes.read_bytes()).decode(),
                }])
                self.assertTrue(any(r.get("method") == "WS" and r.get("origin") == "app://localhost"
                                    for r in requests(log)), "the page follows the task over /ws")

                bubble = wd.execute(
                    "const m = [...document.querySelectorAll('.chat__message--user')].pop();"
                    "return { text: m.querySelector('.chat__bubble-text').textContent,"
                    " files: [...m.querySelectorAll('.chat__bubble-file')].map((e) => e.textContent) };")
                self.assertEqual(bubble, {"text": "Plan my day around these notes", "files": ["meeting notes.txt"]})

                # A risky request stops for approval; the card's button decides it in the backend.
                wd.send_keys(box, "Clean up my Downloads folder" + ENTER)
                wd.click(wd.wait_for(".chat__approvals .approval button.primary", timeout=40))
                wd.wait_gone(".chat__approvals", timeout=20)
                decisions = [r for r in requests(log)
                             if r.get("method") == "POST" and r.get("path", "").startswith("/approvals/")]
                self.assertEqual([d["body"] for d in decisions], [{"decision": "approve", "note": "", "scope": "once"}])
                wait_until(lambda: wd.count(".chat__message:not(.chat__message--user) .status--COMPLETED") == 2,
                           timeout=40, what="the second answer")

                self.assertEqual(wd.execute(
                    "return [...document.querySelectorAll('.chat__thread-title')].map((e) => e.textContent)"),
                    ["Clean up my Downloads folder", "Plan my day around these notes"])
                wd.settle(0.8)  # entrance animation and smooth scroll
                end = wd.execute("const a = document.querySelector('.chat__scroll');"
                                 "return a.scrollHeight - a.clientHeight - a.scrollTop")
                self.assertLessEqual(end, 2, "the conversation shows its end")
                page_shot = wd.screenshot(ARTIFACTS / NAME / "chat-page.png")
                chat = x.wait_for_window("chat")
                window_shot = ARTIFACTS / NAME / "chat-window.png"

                def painted_dark():
                    x.screenshot(window_shot, window=chat)
                    mean = float(x.run(["convert", str(window_shot), "-colorspace", "Gray", "-format",
                                        "%[fx:mean]", "info:"]).stdout)
                    return mean < 0.35

                wait_until(painted_dark, timeout=20, interval=0.25, what="the chat window to paint")
                self.assertGreater(page_shot.stat().st_size, 10_000)
                print(f"screenshots: {page_shot} {window_shot}")


if __name__ == "__main__":
    unittest.main()
