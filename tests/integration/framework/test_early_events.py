"""Events that reach a page before its application has subscribed to them. The hidden windows'
pages are held back at start and load later; the application subscribes only after its first
render, and the dashboard's only once the sign-in gate has had the backend's answer. What is
sent meanwhile is kept for the page and handed over when the application subscribes, in order
and once. Each case is tried right after "nimra: desktop shell ready", and again with the
backend taking its connections but not answering until the case has been sent (the pages are
still probing it)."""

import base64
import json
import struct
import time
import unittest
import urllib.request
import zlib

from nimra_harness import XSession, wait_until

FAKE = "http://127.0.0.1:8756/__fake/"


def png(width, height, rgb):
    """A small PNG of one colour: what a finished selection carries."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PICTURE = base64.b64encode(png(40, 30, (200, 40, 40))).decode()

# The dashboard's section as the user sees it: the address and the highlighted sidebar entry.
DASHBOARD_SECTION = """
  const active = document.querySelector('.sidebar__item--active');
  return [location.hash, active ? active.textContent.trim() : null];"""
# Whether the panel listens: its composer has turned into the recording strip (or the recorder
# was at least asked for, and failed on a machine that cannot record).
PANEL_LISTENING = """
  return !!document.querySelector('.composer--listening') || !!document.querySelector('.chat__voice-error');"""
# The dashboard's switch of the always-on dot.
DASHBOARD_DOT_SWITCH = """
  const input = document.querySelector('label.switch[title="Keep the floating dot on screen"] input');
  return input ? input.checked : null;"""
# The picture of the selection in the panel.
PANEL_PICTURE = """
  const img = document.querySelector('img.mini-thumb');
  return img ? img.getAttribute('src') : null;"""


def fake_control(name, body):
    request = urllib.request.Request(FAKE + name, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


class EarlyEvents(unittest.TestCase):
    def start(self, name, slow_backend):
        x = XSession(name, wm=True).__enter__()
        self.addCleanup(x.__exit__, None, None, None)
        env = {"NIMRA_FAKE_SILENT": "1"} if slow_backend else {}
        shell, control = x.start_test_shell(env=env)
        shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
        self.x, self.shell, self.control = x, shell, control
        return control

    def answer_backend(self, slow_backend):
        """The slow backend answers at last, a while after the case was sent."""
        if not slow_backend:
            return
        time.sleep(3.0)
        wait_until(lambda: self._try_control("silence", {"on": False}), timeout=20, what="the fake backend")

    @staticmethod
    def _try_control(name, body):
        try:
            return fake_control(name, body)
        except OSError:
            return None

    def settled(self, window, script, expected, what, timeout=40):
        """Waits for the page to show `expected`, then checks that it stays so."""
        wait_until(lambda: self.control.try_eval(window, script) == expected, timeout=timeout, what=what)
        time.sleep(1.5)
        self.assertEqual(self.control.try_eval(window, script), expected, what)

    def route_to_tasks(self, slow_backend):
        c = self.start("early-route" + ("-slow" if slow_backend else ""), slow_backend)
        c.wait_ready("chat")
        self.assertFalse(c.request("state", window="dashboard")["ready"], "the dashboard's page already loaded")
        c.eval("chat", "await window.__NIMRA_IPC__.invoke('open_dashboard', {route: 'tasks'}); return 1")
        wait_until(lambda: self.x.windows_with_role("dashboard", only_visible=True), what="the dashboard window")
        self.answer_backend(slow_backend)
        self.settled("dashboard", DASHBOARD_SECTION, ["#/tasks", "Tasks"], "the dashboard on Tasks")

    def push_to_talk(self, slow_backend):
        c = self.start("early-voice" + ("-slow" if slow_backend else ""), slow_backend)
        self.assertFalse(c.request("state", window="panel")["ready"], "the panel's page already loaded")
        self.x.run(["xdotool", "key", "ctrl+shift+space"])  # a tap: listening goes on hands-free
        wait_until(lambda: self.x.windows_with_role("panel", only_visible=True), what="the quick-ask panel")
        self.answer_backend(slow_backend)
        self.settled("panel", PANEL_LISTENING, True, "the panel listening")
        # The panel also asks whether push-to-talk is on when it mounts; the shell's own events
        # must have reached it as well: the voice start once, and nothing else happened
        # meanwhile. The press itself opened the panel in the shell; it is handed only to a page
        # that had subscribed when it came (the chat page, if it was that far), never to one
        # that loaded later.
        self.assertEqual(c.request("state", window="panel")["delivered"], ["nimra://voice"])
        for label in ("dot", "dashboard"):
            self.assertNotIn("nimra://hotkey", c.request("state", window=label)["delivered"], label)
        self.assertLessEqual(c.request("state", window="chat")["delivered"].count("nimra://hotkey"), 1)

    def finished_selection(self, slow_backend):
        c = self.start("early-select" + ("-slow" if slow_backend else ""), slow_backend)
        c.wait_ready("chat")
        self.assertFalse(c.request("state", window="panel")["ready"], "the panel's page already loaded")
        payload = {"image": PICTURE, "region": {"x": 10, "y": 20, "width": 40, "height": 30, "monitor": 0},
                   "application": "", "window_title": ""}
        c.eval("chat", "await window.__NIMRA_IPC__.invoke('finish_selection', %s); return 1"
               % json.dumps({"payload": payload}))
        wait_until(lambda: self.x.windows_with_role("panel", only_visible=True), what="the quick-ask panel")
        self.answer_backend(slow_backend)
        self.settled("panel", PANEL_PICTURE, "data:image/png;base64," + PICTURE, "the picture in the panel")

    def dot_switch(self, slow_backend):
        c = self.start("early-dot" + ("-slow" if slow_backend else ""), slow_backend)
        c.wait_ready("chat")
        self.assertFalse(c.request("state", window="dashboard")["ready"], "the dashboard's page already loaded")
        c.eval("chat", "await window.__NIMRA_IPC__.invoke('set_dot_enabled', {enabled: true}); return 1")
        c.eval("chat", "await window.__NIMRA_IPC__.invoke('open_dashboard', {route: 'security'}); return 1")
        wait_until(lambda: self.x.windows_with_role("dashboard", only_visible=True), what="the dashboard window")
        self.answer_backend(slow_backend)
        self.settled("dashboard", DASHBOARD_DOT_SWITCH, True, "the dashboard's dot switch on")
        # Turned off once the page has started, the page follows the shell's event.
        c.eval("chat", "await window.__NIMRA_IPC__.invoke('set_dot_enabled', {enabled: false}); return 1")
        self.settled("dashboard", DASHBOARD_DOT_SWITCH, False, "the dashboard's dot switch off")

    def kept_in_order(self, sent):
        """Events sent before the panel's page has loaded reach it in the order sent, whatever
        the order of its subscriptions (its voice one is made before its root's)."""
        c = self.start("early-order", slow_backend=False)
        self.assertFalse(c.request("state", window="panel")["ready"], "the panel's page already loaded")
        for event, payload in sent:
            answer = c.request("emit", event=event, payload=json.dumps(payload))
            self.assertTrue(answer.get("ok"), answer)
        names = [event for event, _ in sent]

        def handed():
            delivered = c.request("state", window="panel").get("delivered") or []
            return [name for name in delivered if name in names]
        wait_until(lambda: len(handed()) >= len(names), timeout=40, what="the kept events in the panel")
        time.sleep(1.0)
        self.assertEqual(handed(), names)

    def test_kept_events_come_in_the_order_sent_across_names(self):
        picture = {"image": PICTURE, "region": {"x": 0, "y": 0, "width": 40, "height": 30, "monitor": 0},
                   "application": "", "window_title": "", "error": ""}
        cases = [
            ("a hotkey, then the voice", [("nimra://hotkey", "panel"), ("nimra://voice", "start")]),
            ("a look, then the voice", [("nimra://look", picture), ("nimra://voice", "start")]),
        ]
        for what, sent in cases:
            with self.subTest(what):
                self.kept_in_order(sent)
                self.x.__exit__(None, None, None)

    def test_a_started_page_keeps_nothing_for_names_it_never_subscribed_to(self):
        c = self.start("early-started", slow_backend=False)
        wait_until(lambda: c.request("state", window="chat").get("started"), timeout=40, what="the chat page started")
        self.assertTrue(c.request("emit", event="test://never", payload=json.dumps("x" * 100000)).get("ok"))
        self.assertEqual(c.request("state", window="chat")["kept"], 0)
        c.eval("chat", "window.__late = []; await window.__NIMRA_IPC__.listen('test://never', "
                       "(p) => window.__late.push(p)); return 1")
        time.sleep(0.5)
        self.assertEqual(c.eval("chat", "return window.__late.length"), 0)

    def test_what_a_page_that_never_loads_keeps_is_let_go_on_a_timer(self):
        c = self.start("early-timer", slow_backend=False)
        made = c.request("create_window", label="waits", url="index.html#/chat", visible=False,
                         page_waits_for_show=True)
        self.assertTrue(made.get("ok"), made)
        self.assertTrue(c.request("emit", event="test://kept", payload=json.dumps("x" * 100000)).get("ok"))
        self.assertEqual(c.request("state", window="waits")["kept"], 1)
        # Nothing else happens: the age bound lets it go by itself.
        wait_until(lambda: c.request("state", window="waits")["kept"] == 0, timeout=40, interval=0.5,
                   what="the kept event to be let go")

    def test_route_right_after_ready(self):
        self.route_to_tasks(slow_backend=False)

    def test_route_while_the_backend_is_slow(self):
        self.route_to_tasks(slow_backend=True)

    def test_dot_switch_right_after_ready(self):
        self.dot_switch(slow_backend=False)

    def test_dot_switch_while_the_backend_is_slow(self):
        self.dot_switch(slow_backend=True)

    def test_push_to_talk_right_after_ready(self):
        self.push_to_talk(slow_backend=False)

    def test_push_to_talk_while_the_backend_is_slow(self):
        self.push_to_talk(slow_backend=True)

    def test_selection_right_after_ready(self):
        self.finished_selection(slow_backend=False)

    def test_selection_while_the_backend_is_slow(self):
        self.finished_selection(slow_backend=True)


if __name__ == "__main__":
    unittest.main()
