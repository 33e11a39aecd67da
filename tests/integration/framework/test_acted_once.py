"""A hotkey press is acted on once. Right after "nimra: desktop shell ready" only the chat
window's page is up; the hidden windows' pages load over the next seconds. A press then is
answered by the pages subscribed to it (or, when none was yet, by the first that subscribes),
and a page that loads later must not act on it again: the user's next step (Escape, a close,
a hide, a route, a new task after STOP) stays as the user left it. Each case is watched for
four seconds, long enough for every hidden page to have loaded."""

import json
import time
import unittest
import urllib.request

from nimra_harness import XSession, wait_until

BACKEND = "http://127.0.0.1:8756"
WATCH_S = 4.0
LABELS = ("chat", "dot", "panel", "dashboard")

DASHBOARD_SECTION = """
  const active = document.querySelector('.sidebar__item--active');
  return [location.hash, active ? active.textContent.trim() : null];"""
OVERLAY_LISTENS = "return !!document.querySelector('.select-overlay')"


def backend(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(BACKEND + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


class ActedOnce(unittest.TestCase):
    def visible(self, role):
        if role == "overlay":
            out = self.x.run(["xdotool", "search", "--onlyvisible", "--name", "^Select a region$"], check=False)
            return bool(out.stdout.split())
        return bool(self.x.windows_with_role(role, only_visible=True))

    def requests(self, method, path):
        if not self.log.exists():
            return []
        entries = [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]
        return [e for e in entries if e["method"] == method and e["path"] == path]

    def key(self, *keys):
        self.x.run(["xdotool", "key", "--clearmodifiers", *keys])

    def watch(self, holds, what):
        """`holds` must stay true for the whole watch, checked every tenth of a second."""
        end = time.monotonic() + WATCH_S
        while time.monotonic() < end:
            self.assertTrue(holds(), what)
            time.sleep(0.1)
        # Every page has loaded by now: none of them may still have the press to act on.
        for label in LABELS:
            self.assertTrue(self.control.request("state", window=label).get("ready"), f"the {label} page")
        self.assertTrue(holds(), what)

    # -- the cases ------------------------------------------------------------------------
    def capture_then_escape(self):
        c = self.control
        self.key("ctrl+shift+s")
        wait_until(lambda: self.visible("overlay"), timeout=20, what="the overlay")
        wait_until(lambda: c.try_eval("overlay", OVERLAY_LISTENS), timeout=20, what="the overlay's page")
        wait_until(lambda: (self.key("Escape"), not self.visible("overlay"))[1], timeout=10, interval=0.5,
                   what="Escape to close the overlay")
        self.watch(lambda: not self.visible("overlay") and c.request("invokes", command="open_overlay")["count"] == 1,
                   "the overlay stays closed, opened once")

    def dashboard_then_close(self):
        self.key("ctrl+alt+d")
        wait_until(lambda: self.visible("dashboard"), timeout=20, what="the dashboard")
        for window in self.x.windows_with_role("dashboard", only_visible=True):
            self.x.request_close(window)
        wait_until(lambda: not self.visible("dashboard"), timeout=10, what="the dashboard to close")
        self.watch(lambda: not self.visible("dashboard"), "the dashboard stays closed")

    def panel_then_hide(self):
        c = self.control
        self.key("ctrl+shift+space")  # a tap
        wait_until(lambda: self.visible("panel"), timeout=20, what="the quick-ask panel")
        wait_until(lambda: c.try_eval("panel", "return !!document.querySelector('[title=\"Hide the panel\"]')"),
                   timeout=20, what="the panel's page")
        c.eval("panel", "document.querySelector('[title=\"Hide the panel\"]').click(); return 1")
        wait_until(lambda: not self.visible("panel"), timeout=10, what="the panel to hide")
        self.watch(lambda: not self.visible("panel"), "the panel stays hidden")

    def dashboard_then_route(self):
        c = self.control
        self.key("ctrl+alt+d")
        wait_until(lambda: self.visible("dashboard"), timeout=20, what="the dashboard")
        c.wait_ready("chat")
        c.eval("chat", "await window.__NIMRA_IPC__.invoke('open_dashboard', {route: 'tasks'}); return 1")
        wait_until(lambda: c.try_eval("dashboard", DASHBOARD_SECTION) == ["#/tasks", "Tasks"], timeout=30,
                   what="the dashboard on Tasks")
        self.watch(lambda: c.try_eval("dashboard", DASHBOARD_SECTION) == ["#/tasks", "Tasks"],
                   "the dashboard stays on Tasks")

    def stop_then_new_task(self):
        self.key("ctrl+shift+Escape")
        wait_until(lambda: self.requests("POST", "/security/kill"), timeout=20, what="the kill request")
        time.sleep(0.4)
        task = backend("POST", "/chat", {"message": "a new task after STOP"})["task_id"]
        self.watch(lambda: len(self.requests("POST", "/security/kill")) == 1
                   and backend("GET", f"/tasks/{task}")["status"] != "CANCELLED",
                   "one kill, and the new task runs")

    CASES = [
        ("capture, then Escape", capture_then_escape),
        ("dashboard, then its close", dashboard_then_close),
        ("panel, then Hide the panel", panel_then_hide),
        ("dashboard, then a route", dashboard_then_route),
        ("STOP, then a new task", stop_then_new_task),
    ]

    def test_a_press_right_after_ready_is_acted_on_once(self):
        for index, (name, case) in enumerate(self.CASES):
            with self.subTest(name):
                with XSession(f"once-{index}", wm=True) as x:
                    self.x = x
                    self.log = x.root / "backend-requests.jsonl"
                    shell, self.control = x.start_test_shell(env={"NIMRA_FAKE_LOG": str(self.log)})
                    shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
                    case(self)
                    self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
