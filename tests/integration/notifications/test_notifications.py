"""notify_user from a page, through the shell, to a notification server on the private bus:
a fake one that records what it gets, and a real dunst, also stopped while the shell waits."""

import json
import signal
import sys
import time
import unittest
from pathlib import Path

from nimra_harness import XSession, wait_until

HERE = Path(__file__).resolve().parent


def invoke_script(command, args):
    return (f"try {{ return {{ok: await window.__NIMRA_IPC__.invoke({json.dumps(command)}, {json.dumps(args)})}}; }}"
            f" catch (e) {{ return {{err: String(e)}}; }}")


class NotificationsTest(unittest.TestCase):
    def setUp(self):
        # A short name: the session's runtime folder holds sockets, whose paths are limited.
        self.x = XSession(f"notify-{self._testMethodName[5:17]}").__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.record = self.x.root / "notifications.jsonl"
        self.shell, self.control = self.x.start_test_shell()
        self.control.wait_ready("chat")

    def server(self, *capabilities, name="fake-notifications"):
        proc = self.x.spawn(["/usr/bin/python3",
                             HERE / "fake_notifications.py", self.record, *capabilities], name=name)
        proc.wait_for_line("^ready$")
        return proc

    def notify(self, title, body):
        return self.control.eval("chat", invoke_script("notify_user", {"title": title, "body": body}))

    def recorded(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def test_texts_reach_the_server_as_given_when_it_shows_plain_text(self):
        self.server("body", "actions")
        self.assertEqual(self.notify("Task <done>", "a & b <i>x</i> \"q\" 'r'"), {"ok": None})
        self.assertEqual(self.notify("", ""), {"ok": None})
        calls = self.recorded()
        self.assertEqual(len(calls), 2)
        first = calls[0]
        self.assertEqual(first["app_name"], "Nimra")
        self.assertEqual(first["summary"], "Task <done>")
        self.assertEqual(first["body"], "a & b <i>x</i> \"q\" 'r'")
        # Nothing else is set: no icon, no actions, the server's own timeout, no replacement.
        self.assertEqual(first["app_icon"], "")
        self.assertEqual(first["actions"], [])
        self.assertEqual(first["expire_timeout"], -1)
        self.assertEqual(first["replaces_id"], 0)
        # The hints name the sending process and the installed desktop entry (config/ installs
        # com.nimra.desktop.desktop; the hint is its name without ".desktop"), from which servers
        # take the application's name and icon and group its notifications; nothing else.
        self.assertEqual(first["hints"], {"desktop-entry": "com.nimra.desktop", "sender-pid": self.shell.pid})
        self.assertEqual((calls[1]["summary"], calls[1]["body"]), ("", ""))

    def test_the_body_is_escaped_when_the_server_interprets_markup(self):
        self.server("body", "body-markup")
        self.assertEqual(self.notify("Build <b>1</b> & co", "<a href='x'>link</a> & <b>bold</b> caf\u00e9"), {"ok": None})
        call = self.recorded()[0]
        # The title is plain text in the protocol, so it goes as it is.
        self.assertEqual(call["summary"], "Build <b>1</b> & co")
        self.assertEqual(call["body"], "&lt;a href='x'&gt;link&lt;/a&gt; &amp; &lt;b&gt;bold&lt;/b&gt; caf\u00e9")

    def test_the_server_is_asked_again_for_each_notification(self):
        markup = self.server("body", "body-markup", name="markup-server")
        self.notify("t", "<b>")
        markup.stop()
        wait_until(lambda: "could not show" in str(self.notify("t", "x")), what="the first server to go")
        self.server("body", name="plain-server")
        self.assertEqual(self.notify("t", "<b>"), {"ok": None})
        self.assertEqual([c["body"] for c in self.recorded()], ["&lt;b&gt;", "<b>"])

    def test_a_burst_reaches_the_server_in_the_order_sent(self):
        # The store shows one notification per event of a poll answer, all in one go: the
        # server must get them as the events came, each burst whole.
        self.server("body", "body-markup")
        burst = """
            const calls = [];
            for (let i = 1; i <= 8; i++) {
              calls.push(window.__NIMRA_IPC__.invoke("notify_user", {title: `%d.${i}`, body: `<${i}>`})
                .then(() => "ok", (e) => String(e)));
            }
            return await Promise.all(calls);"""
        for round_ in range(1, 9):
            self.assertEqual(self.control.eval("chat", burst % round_), ["ok"] * 8, f"round {round_}")
        calls = self.recorded()
        self.assertEqual([c["summary"] for c in calls], [f"{r}.{i}" for r in range(1, 9) for i in range(1, 9)])
        self.assertEqual([c["body"] for c in calls[:8]], [f"&lt;{i}&gt;" for i in range(1, 9)])

    def test_a_burst_waits_for_a_stopped_server_without_holding_the_shell(self):
        server = self.server("body")
        self.addCleanup(server.signal, signal.SIGCONT)  # a stopped process cannot end
        server.signal(signal.SIGSTOP)
        self.control.eval("chat", """
            window.__answers = [];
            for (let i = 1; i <= 8; i++) {
              window.__NIMRA_IPC__.invoke("notify_user", {title: String(i), body: ""})
                .then(() => window.__answers.push("ok"), (e) => window.__answers.push(String(e)));
            }
            return true;""")
        # Meanwhile the shell answers other commands.
        self.assertEqual(self.control.eval("chat", invoke_script("voice_state", {})), {"ok": False})
        self.assertEqual(self.control.eval("chat", "return window.__answers.length;"), 0)
        time.sleep(1.0)
        server.signal(signal.SIGCONT)
        answers = wait_until(lambda: (a := self.control.eval("chat", "return window.__answers;")) and len(a) == 8 and a,
                             timeout=20, what="the answers")
        self.assertEqual(answers, ["ok"] * 8)
        self.assertEqual([c["summary"] for c in self.recorded()], [str(i) for i in range(1, 9)])

    def test_without_a_server_the_answer_says_why(self):
        self.assertEqual(
            self.notify("t", "b"),
            {"err": "could not show a notification: The name org.freedesktop.Notifications was not provided by "
                    "any .service files"})
        # The shell carries on serving commands.
        self.assertEqual(self.control.eval("chat", invoke_script("voice_state", {})), {"ok": False})


class DunstTest(unittest.TestCase):
    """A real notification daemon, started by the test itself (never activated by the bus)."""

    def setUp(self):
        self.x = XSession("notify-dunst").__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.shell, self.control = self.x.start_test_shell()
        self.control.wait_ready("chat")
        self.dunst = self.x.spawn(["dunst"], name="dunst")
        self.addCleanup(self.dunst.signal, signal.SIGCONT)  # a stopped process cannot end
        import dbus
        bus = dbus.SessionBus()
        wait_until(lambda: bus.name_has_owner("org.freedesktop.Notifications"), what="dunst on the bus")

    def test_dunst_shows_it_and_a_stopped_dunst_holds_no_window(self):
        self.assertEqual(self.control.eval("chat", invoke_script("notify_user", {"title": "Nimra", "body": "a <b>"})),
                         {"ok": None})
        wait_until(lambda: self.x.run(["dunstctl", "count", "displayed"]).stdout.strip() == "1",
                   what="dunst to show the notification")

        self.dunst.signal(signal.SIGSTOP)
        # Started without waiting for it; the page notes when each answer comes.
        self.control.eval("chat", """
            window.__notified = null;
            window.__NIMRA_IPC__.invoke("notify_user", {title: "t", body: "b"}).then(
                (v) => { window.__notified = {ok: v}; }, (e) => { window.__notified = {err: String(e)}; });
            return true;""")
        # Meanwhile the shell answers other commands and serves window requests.
        self.assertEqual(self.control.eval("chat", invoke_script("voice_state", {})), {"ok": False})
        self.assertEqual(self.control.eval("chat", invoke_script("open_dashboard", {})), {"ok": None})
        self.x.wait_for_window("dashboard")
        self.assertIsNone(self.control.eval("chat", "return window.__notified;"),
                          "the notification is still waiting for the stopped daemon")

        answer = wait_until(lambda: self.control.eval("chat", "return window.__notified;"), timeout=30,
                            what="the notification's answer")
        self.assertEqual(answer, {"err": "could not show a notification: Timeout was reached"})
        self.dunst.signal(signal.SIGCONT)


if __name__ == "__main__":
    unittest.main()
