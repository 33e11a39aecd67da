"""The shell's commands from real pages through the real bridge: answers, errors and events."""

import json
import os
import re
import unittest

from nimra_harness import NIMRA_TEST_BIN, XSession, wait_until


def invoke_script(command, args=None, raw=None):
    """A page script that invokes `command` and answers {ok: value} or {err: text}."""
    argument = raw if raw is not None else json.dumps(args if args is not None else {})
    return (f"try {{ return {{ok: await window.__NIMRA_IPC__.invoke({json.dumps(command)}, {argument})}}; }}"
            f" catch (e) {{ return {{err: String(e)}}; }}")


# Records every payload of the shell's events in the page, in arrival order.
RECORD_EVENTS = """
window.__seen = [];
for (const name of ['nimra://hotkey', 'nimra://voice', 'nimra://route', 'nimra://dot-enabled',
                    'nimra://selection', 'nimra://look']) {
  await window.__NIMRA_IPC__.listen(name, (payload) => window.__seen.push([name, payload]));
}
return true;
"""


class CommandsTest(unittest.TestCase):
    def setUp(self):
        self.x = XSession(f"cmd-{self._testMethodName[5:15]}").__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.shell, self.control = self.x.start_test_shell()
        for label in ("chat", "dashboard", "panel"):
            self.control.wait_ready(label)
            self.assertTrue(self.control.eval(label, RECORD_EVENTS))

    def invoke(self, command, args=None, window="chat", raw=None):
        return self.control.eval(window, invoke_script(command, args, raw))

    def seen(self, window, count, what="events"):
        return wait_until(lambda: (lambda s: s if len(s) >= count else None)(self.control.eval(window, "return window.__seen;")),
                          timeout=10, what=f"{count} {what} in {window}")

    def state_file(self):
        return self.x.root / "home/.config/com.nimra.desktop/nimra-state.json"

    def visible(self, label):
        return self.control.request("state", window=label).get("visible")

    def test_answers_and_errors_as_the_page_sees_them(self):
        # As text, so that the key order the page received is kept.
        self.assertEqual(self.control.eval("chat", "return JSON.stringify(await window.__NIMRA_IPC__.invoke('app_status'));"),
                         '{"arch":"x86_64","autostart":false,"hotkeys":["panel","capture","look","dashboard","kill"],'
                         '"platform":"linux","version":"0.1.0"}')
        for name in ("open_chat ", "Open_chat", "open"):
            self.assertEqual(self.invoke(name), {"err": f"Command {name} not found"})
        self.assertEqual(self.invoke("capture_region"),
                         {"err": "invalid args `region` for command `capture_region`: command capture_region missing "
                                 "required key region"})
        self.assertEqual(self.invoke("capture_region", {"region": {"x": 1, "y": 2, "height": 4}}),
                         {"err": "invalid args `region` for command `capture_region`: missing field `width`"})
        self.assertEqual(self.invoke("set_autostart", raw="new Uint8Array([1, 2])"),
                         {"err": "invalid args `enabled` for command `set_autostart`: command set_autostart expected "
                                 "a value for key enabled but the IPC call used a bytes payload"})
        self.assertEqual(self.invoke("open_dashboard", {"route": 5}),
                         {"err": "invalid args `route` for command `open_dashboard`: invalid type: integer `5`, "
                                 "expected a string"})
        self.assertEqual(self.invoke("dot_enabled"), {"ok": False})
        self.assertEqual(self.invoke("load_dot_position"), {"ok": None})
        self.assertEqual(self.invoke("voice_state"), {"ok": False})
        self.assertEqual(self.invoke("voice_done"), {"ok": None})
        # Any window may call any command: the permission lists do not apply to them, so even a
        # window under a label no list names reaches every one, and each call does its work.
        self.assertTrue(self.control.request("create_window", label="scratch", url="index.html#/chat",
                                             visible=False)["ok"])
        self.control.wait_ready("dot")
        self.control.wait_ready("scratch")
        status = self.invoke("app_status")
        self.assertIn("ok", status)
        for i, label in enumerate(("chat", "dot", "panel", "dashboard", "scratch")):
            enabled = i % 2 == 0
            self.assertEqual(self.invoke("app_status", window=label), status, label)
            self.assertEqual(self.invoke("set_dot_enabled", {"enabled": enabled}, window=label), {"ok": enabled}, label)
            self.assertEqual(json.loads(self.state_file().read_text())["dot_enabled"], enabled, label)
            self.assertEqual(self.invoke("dot_enabled", window=label), {"ok": enabled}, label)
            self.assertIn(self.invoke("nimra_focused", window=label), ({"ok": False}, {"ok": True}), label)
            self.assertEqual(self.invoke("capture_region", window=label),
                             {"err": "invalid args `region` for command `capture_region`: command capture_region "
                                     "missing required key region"}, label)

    def test_the_dot_switch_is_stored_and_told_to_every_window(self):
        self.assertEqual(self.invoke("set_dot_enabled", {"enabled": True}), {"ok": True})
        for label in ("chat", "dashboard", "panel"):
            self.assertIn(["nimra://dot-enabled", True], self.seen(label, 1))
        self.assertTrue(json.loads(self.state_file().read_text())["dot_enabled"])
        self.assertEqual(self.invoke("dot_enabled", window="panel"), {"ok": True})
        self.assertEqual(self.invoke("save_dot_position", {"position": {"x": 40, "y": 50, "scale": 1.5}}), {"ok": None})
        self.assertEqual(self.invoke("load_dot_position"), {"ok": {"x": 40, "y": 50, "monitor": 0, "scale": 1.5}})

    def test_open_dashboard_sends_the_route_then_shows_the_window(self):
        self.assertFalse(self.visible("dashboard"))
        self.assertEqual(self.invoke("open_dashboard", {"route": "tasks"}), {"ok": None})
        self.assertEqual(self.seen("dashboard", 1)[0], ["nimra://route", "tasks"])
        wait_until(lambda: self.visible("dashboard"), what="the dashboard to show")
        self.assertEqual(self.invoke("open_dashboard", {"route": None}), {"ok": None})
        self.assertEqual(len(self.control.eval("dashboard", "return window.__seen;")), 1)

    def test_finish_selection_broadcasts_the_payload_with_its_defaults_and_opens_the_panel(self):
        self.assertFalse(self.visible("panel"))
        payload = {"image": "iVBORw0KGgo=", "region": {"x": 5, "y": 6, "width": 30, "height": 40}, "extra": 1}
        self.assertEqual(self.invoke("finish_selection", {"payload": payload}), {"ok": None})
        expected = {"image": "iVBORw0KGgo=", "region": {"x": 5, "y": 6, "width": 30, "height": 40, "monitor": 0},
                    "application": "", "window_title": "", "error": ""}
        for label in ("chat", "dashboard", "panel"):
            self.assertEqual(self.seen(label, 1)[0], ["nimra://selection", expected])
        wait_until(lambda: self.visible("panel"), what="the panel to open")
        # A bad payload: an error and nothing else.
        self.assertEqual(self.invoke("finish_selection", {"payload": {"region": [1, 2, 3, 4]}}),
                         {"err": "invalid args `payload` for command `finish_selection`: missing field `image`"})
        self.assertEqual(len(self.control.eval("chat", "return window.__seen;")), 1)

    def test_toggle_panel_opens_then_hides(self):
        self.assertEqual(self.invoke("toggle_panel"), {"ok": None})
        wait_until(lambda: self.visible("panel"), what="the panel to open")
        self.assertEqual(self.invoke("toggle_panel"), {"ok": None})
        wait_until(lambda: not self.visible("panel"), what="the panel to hide")
        self.assertEqual(self.invoke("open_panel"), {"ok": None})
        wait_until(lambda: self.visible("panel"), what="the panel to open again")
        self.assertEqual(self.invoke("hide_panel"), {"ok": None})
        wait_until(lambda: not self.visible("panel"), what="the panel to hide again")

    def test_launch_at_login_writes_and_removes_the_entry(self):
        entry = self.x.root / "home/.config/autostart/com.nimra.desktop.desktop"
        self.assertEqual(self.invoke("autostart_enabled"), {"ok": False})
        self.assertEqual(self.invoke("set_autostart", {"enabled": True}), {"ok": True})
        text = entry.read_text()
        exec_line = re.search(r"^Exec=(.*)$", text, re.M).group(1)
        self.assertEqual(exec_line, json.dumps(os.path.realpath(NIMRA_TEST_BIN)))
        self.assertEqual(self.invoke("autostart_enabled"), {"ok": True})
        self.assertTrue(self.invoke("app_status")["ok"]["autostart"])
        self.assertEqual(self.invoke("set_autostart", {"enabled": False}), {"ok": False})
        self.assertFalse(entry.exists())
        self.assertEqual(self.invoke("set_autostart", {"enabled": "yes"}),
                         {"err": "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", "
                                 "expected a boolean"})

    def test_quit_ends_the_shell_with_zero(self):
        try:
            self.control.request("eval", window="chat", body="window.__NIMRA_IPC__.invoke('quit_nimra'); return true;")
        except ConnectionError:
            pass  # the shell may be gone before it answers the control socket
        self.assertEqual(self.shell.wait(timeout=15), 0)


class PackageVersionTest(unittest.TestCase):
    def test_app_status_reports_the_package_version_not_the_identity_version(self):
        # The test variant's fault gives the identity the version 0.9.0 (the replacement that
        # the framework's lifecycle test shows lands on the identity); the package keeps 0.1.0.
        with XSession("cmd-package-version") as x:
            _, control = x.start_test_shell(env={"NIMRA_TEST_CONTEXT_FAULT": "identity-version"})
            control.wait_ready("chat")
            status = control.eval("chat", "return await window.__NIMRA_IPC__.invoke('app_status')")
            self.assertEqual(status["version"], "0.1.0")


if __name__ == "__main__":
    unittest.main()
