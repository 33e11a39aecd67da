"""One choice holds in every window of the real shell. The mode and Shadow chosen in the chat
are those of the panel's question; Shadow held by the backend shows in every window from the
start; a token saved in the dashboard's Settings reconnects all four windows' channels with it.
Against the fake backend, whose request log shows what each page sent."""

import json
import time
import unittest

from nimra_harness import SOURCE_DIR, XSession, wait_until

WINDOWS = ("chat", "dot", "panel", "dashboard")

# Sets a React-controlled field's value as typing would, then lets the page see it.
TYPE = """
const field = document.querySelector(%s);
const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
setter.call(field, %s);
field.dispatchEvent(new Event('input', { bubbles: true }));
return true;
"""

CLICK_BY_TEXT = """
const found = [...document.querySelectorAll(%s)].find((e) => e.textContent.trim() === %s);
if (!found) return false;
found.click();
return true;
"""

SHADOW_TEXT = {
    "chat": "[...document.querySelectorAll('.tool-chip')].map((e) => e.textContent.trim()).find((t) => t.startsWith('Shadow')) ?? null",
    "panel": "[...document.querySelectorAll('.chip')].map((e) => e.textContent.trim()).find((t) => t.startsWith('Shadow mode')) ?? null",
}


class ShellSession(unittest.TestCase):
    """The real shell and the fake backend in a session of their own; helpers only."""

    def open_session(self, name, shadow=False):
        # A window manager, for the hotkey's dashboard to be shown and focused as on a desktop.
        self.x = XSession(f"choices-{name}", wm=True).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.log = self.x.logdir / "fake-backend.requests.jsonl"
        fake = self.x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"],
                            name="fake-backend", env={"NIMRA_FAKE_LOG": str(self.log)})
        fake.wait_for_line(r"listening")
        if shadow:
            self.fake("settings-state", {"settings": {"shadow_mode": True}})
        self.shell, self.control = self.x.start_test_shell()
        self.shell.wait_for_line(r"nimra: desktop shell ready", timeout=60)
        for label in WINDOWS:
            self.control.wait_ready(label, timeout=60)

    def fake(self, name, body):
        import urllib.request
        request = urllib.request.Request(f"http://127.0.0.1:8756/__fake/{name}", data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())

    def requests(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def page(self, label, expression):
        return self.control.try_eval(label, f"return {expression};")

    def click(self, label, selector, text):
        self.assertTrue(self.control.eval(label, CLICK_BY_TEXT % (json.dumps(selector), json.dumps(text))),
                        f"no {text!r} in {label}")

    def shadow(self, label):
        return self.page(label, SHADOW_TEXT[label])


class SharedChoices(ShellSession):
    def test_mode_and_shadow_chosen_in_the_chat_go_with_the_panels_question(self):
        self.open_session("panel")
        wait_until(lambda: self.shadow("panel") == "Shadow mode: off", timeout=30, what="the panel's Shadow chip")
        wait_until(lambda: self.shadow("chat") == "Shadow off", timeout=30, what="the chat's Shadow chip")
        self.click("chat", ".segmented__item", "Ask")
        self.click("chat", ".tool-chip", "Shadow off")
        wait_until(lambda: self.shadow("panel") == "Shadow mode: on", timeout=10, what="the panel to follow Shadow")

        self.assertTrue(self.control.eval("panel", TYPE % (json.dumps(".composer textarea"), json.dumps("Tidy my Downloads"))))
        self.assertTrue(self.control.eval("panel", """
const box = document.querySelector('.composer textarea');
box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
return true;"""))
        chats = wait_until(lambda: [r for r in self.requests() if r.get("method") == "POST" and r.get("path") == "/chat"],
                           timeout=20, what="the panel's question")
        self.assertEqual(len(chats), 1)
        self.assertEqual(chats[0]["body"]["message"], "Tidy my Downloads")
        self.assertEqual(chats[0]["body"]["mode"], "ask")
        self.assertEqual(chats[0]["body"]["shadow"], True)

    def test_shadow_held_by_the_backend_shows_in_every_window_from_the_start(self):
        self.open_session("start", shadow=True)
        wait_until(lambda: self.shadow("chat") == "Shadow on" and self.shadow("panel") == "Shadow mode: on",
                   timeout=30, what="Shadow read from the backend")
        # The dashboard's own switch, turned off, is off in the other windows too.
        self.assertTrue(self.control.eval("dashboard", "location.hash = '#/settings'; return true;"))
        wait_until(lambda: self.page("dashboard", f"[...document.querySelectorAll('label')].some((l) => "
                                                  f"l.textContent.includes('Shadow mode') && l.querySelector('input')?.checked)"),
                   timeout=30, what="the dashboard's Shadow switch")
        self.assertTrue(self.control.eval("dashboard", """
const label = [...document.querySelectorAll('label')].find((l) => l.textContent.includes('Shadow mode'));
label.querySelector('input').click();
return true;"""))
        wait_until(lambda: self.shadow("chat") == "Shadow off" and self.shadow("panel") == "Shadow mode: off",
                   timeout=10, what="the other windows to follow")

    def test_a_token_saved_in_settings_reconnects_every_window_with_it(self):
        self.open_session("token")
        wait_until(lambda: len({r["time"] for r in self.requests() if r.get("method") == "WS"}) >= len(WINDOWS),
                   timeout=30, what="every window's socket")
        self.assertTrue(self.control.eval("dashboard", "location.hash = '#/settings'; return true;"))
        wait_until(lambda: self.page("dashboard", "!!document.querySelector('input[aria-label=\"Access token\"]')"),
                   timeout=30, what="the Settings section")
        saved = int(time.time() * 1000)
        self.assertTrue(self.control.eval("dashboard", TYPE % (json.dumps("input[aria-label=\"Access token\"]"),
                                                               json.dumps("hf_every_window"))))
        self.click("dashboard", "button", "Save token")
        later = lambda: [r for r in self.requests() if r.get("method") == "WS" and r["time"] >= saved]  # noqa: E731
        wait_until(lambda: len(later()) >= len(WINDOWS), timeout=20, what="four windows reconnecting")
        time.sleep(1)  # no socket comes after them without the token
        self.assertEqual([r["query"].get("access_token") for r in later()], ["hf_every_window"] * len(WINDOWS))
        origins = {r["origin"] for r in later()}
        self.assertEqual(origins, {"app://localhost"})


class DashboardDrafts(ShellSession):
    """What is typed in the dashboard and not saved stays while its page lives: the dashboard
    hotkey routes to Overview, and coming back shows it again."""

    def route(self, section):
        self.control.eval("chat", f"await window.__NIMRA_IPC__.invoke('open_dashboard', {{ route: '{section}' }}); return true")
        wait_until(lambda: self.page("dashboard", "location.hash") == f"#/{section}", timeout=20, what=f"the {section} route")

    def test_unsaved_text_outlives_the_hotkeys_route_to_overview(self):
        self.open_session("drafts")
        self.route("identity")
        editor = "document.querySelector('textarea[aria-label=\"GENOME.md\"]')"
        wait_until(lambda: self.page("dashboard", f"{editor} && !{editor}.readOnly && {editor}.value.length > 0"),
                   timeout=30, what="GENOME.md in the editor")
        typed = "# My rules\n\nNever delete anything without asking.\n"
        self.assertTrue(self.control.eval("dashboard", TYPE % (json.dumps('textarea[aria-label="GENOME.md"]'), json.dumps(typed))))
        self.route("settings")
        key = 'input[aria-label="Tavily API key"]'
        wait_until(lambda: self.page("dashboard", f"!!document.querySelector('{key}')"), timeout=30, what="the keys")
        self.assertTrue(self.control.eval("dashboard", TYPE % (json.dumps(key), json.dumps("tvly-not-saved-yet"))))

        self.x.run(["xdotool", "key", "ctrl+alt+d"])
        wait_until(lambda: self.page("dashboard", "location.hash") == "#/overview", timeout=20, what="Overview after the hotkey")
        wait_until(lambda: self.page("dashboard", "document.querySelector('.main h1')?.textContent") == "Nimra",
                   timeout=20, what="the Overview view")

        self.route("settings")
        wait_until(lambda: self.page("dashboard", f"document.querySelector('{key}')?.value") == "tvly-not-saved-yet",
                   timeout=30, what="the typed key")
        self.route("identity")
        wait_until(lambda: self.page("dashboard", f"{editor} && !{editor}.readOnly && {editor}.value") == typed,
                   timeout=30, what="the unsaved GENOME.md")
        self.assertEqual(self.page("dashboard", "[...document.querySelectorAll('button')].find((b) => "
                                                "b.textContent === 'Save GENOME.md')?.disabled"), False)
        self.assertFalse([r for r in self.requests() if r.get("method") in ("PUT", "POST") and
                          (r.get("path", "").startswith("/identity/") or r.get("path", "").startswith("/settings/keys"))])


if __name__ == "__main__":
    unittest.main()
