"""The page bridge: invokes and their answers, who may invoke at all, the permission check on
framework commands, events and channels, and what a dying web process does to the pages."""

import http.server
import json
import os
import signal
import threading
import time
import unittest

from nimra_harness import XSession, descendants, process_name, wait_until

LABELS = ("chat", "dot", "panel", "dashboard")


def invoke(control, window, command, args="undefined"):
    """Invokes from the page; answers ["ok", value] or ["err", text]."""
    return control.eval(window, f"""
      try {{ return ['ok', await window.__NIMRA_IPC__.invoke({json.dumps(command)}, {args})]; }}
      catch (e) {{ return ['err', e]; }}""")


def post_raw(control, window, message):
    """Posts straight to the message handler, the way a script without the bridge would; answers
    the shell's answer text, which an invoke's answer carries in the reply's error text behind
    its mark, as the bridge reads it."""
    return control.eval(window, f"""
      try {{ return await window.webkit.messageHandlers.nimra.postMessage({json.dumps(message)}); }}
      catch (e) {{
        const text = e && typeof e.message === 'string' ? e.message : '';
        if (text.startsWith('answer:')) return text.slice('answer:'.length);
        if (text.startsWith('answer-json:')) return JSON.parse(text.slice('answer-json:'.length));
        return 'rejected: ' + e;
      }}""")


class ForeignPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>elsewhere</title><body>foreign</body>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


class SharedShell(unittest.TestCase):
    """One shell for every test of a class, all its pages loaded."""
    session = "fw-bridge"

    @classmethod
    def shell_env(cls):
        return None

    @classmethod
    def setUpClass(cls):
        cls.x = XSession(cls.session).__enter__()
        cls.shell, cls.control = cls.x.start_test_shell(env=cls.shell_env())
        cls.shell.wait_for_line(r"^nimra: desktop shell ready$")
        for label in LABELS:
            cls.control.wait_ready(label)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)


class Bridge(SharedShell):

    def count(self, command):
        return self.control.request("invokes", command=command)["count"]

    def test_every_window_knows_its_label(self):
        for label in LABELS:
            self.assertEqual(self.control.eval(label, "return window.__NIMRA_IPC__.label"), label)
            # The bridge is fixed: a page script cannot replace it.
            self.assertEqual(self.control.eval(label, """
              try { window.__NIMRA_IPC__ = null; } catch (e) {}
              return typeof window.__NIMRA_IPC__.invoke"""), "function")

    def test_round_trip_rejection_and_not_found(self):
        c = self.control
        self.assertEqual(invoke(c, "chat", "test_echo", '{a: 1, b: "x", nested: {list: [1, 2]}}'),
                         ["ok", {"a": 1, "b": "x", "nested": {"list": [1, 2]}}])
        self.assertEqual(invoke(c, "dot", "test_echo"), ["ok", {}])
        self.assertEqual(invoke(c, "panel", "test_fail", '{message: "could not do it: the disk is full"}'),
                         ["err", "could not do it: the disk is full"])
        # Names that no one takes are answered with the name exactly as sent.
        for name in ("x", "open_chat ", "Open_chat", "open", "test_echo\u00e9", ""):
            self.assertEqual(invoke(c, "chat", name), ["err", f"Command {name} not found"], repr(name))
        # Byte bodies arrive as bytes, also a view into part of a larger buffer.
        self.assertEqual(invoke(c, "chat", "test_echo", "new Uint8Array([0, 1, 254, 255])"),
                         ["ok", {"bytes": [0, 1, 254, 255]}])
        self.assertEqual(invoke(c, "chat", "test_echo", "new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 4)"),
                         ["ok", {"bytes": [8, 7, 6]}])
        self.assertEqual(invoke(c, "chat", "test_echo", "new Uint8Array([1, 2]).buffer"), ["ok", {"bytes": [1, 2]}])

    def test_every_invoke_gets_exactly_one_answer(self):
        c = self.control
        # Answered late from a worker thread, which then tries twice more: the first answer holds.
        self.assertEqual(c.eval("chat", """
          const answer = await window.__NIMRA_IPC__.invoke('test_late', {ms: 300});
          await new Promise((r) => setTimeout(r, 300));
          return answer"""), "late")
        # Taken by the handler and never answered: the call still ends, with an error.
        self.assertEqual(invoke(c, "chat", "test_drop"), ["err", "Command test_drop ended without an answer"])
        # Many at once, answered in any order, each exactly once.
        answers = c.eval("dashboard", """
          const calls = [];
          for (let i = 0; i < 50; i++) calls.push(window.__NIMRA_IPC__.invoke(i % 2 ? 'test_echo' : 'test_late',
                                                                                i % 2 ? {i} : {ms: 20}));
          return await Promise.all(calls)""")
        self.assertEqual(answers, [{"i": i} if i % 2 else "late" for i in range(50)])
        self.assertTrue(self.shell.alive())
        self.assertNotIn("CRITICAL", self.shell.stderr())

    def test_invokes_without_the_key_or_from_a_foreign_page_are_refused(self):
        c = self.control
        before = self.count("test_echo")
        self.assertEqual(post_raw(c, "chat", {"k": "not-the-key", "c": "test_echo", "a": "{}"}),
                         "einvoke refused: the request does not carry the invoke key")
        self.assertEqual(post_raw(c, "chat", {"c": "test_echo", "a": "{}"}),
                         "einvoke refused: the request does not carry the invoke key")
        self.assertEqual(self.count("test_echo"), before)

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            address = f"http://127.0.0.1:{server.server_address[1]}/page"
            key = c.request("keys")["invoke_key"]
            c.request("load", window="dashboard", uri=address)
            wait_until(lambda: c.try_eval("dashboard", "return document.readyState == 'complete' && document.title")
                       == "elsewhere", what="the foreign page")
            # No bridge in a foreign page, and the right key does not help it either.
            self.assertEqual(c.eval("dashboard", "return typeof window.__NIMRA_IPC__"), "undefined")
            self.assertEqual(post_raw(c, "dashboard", {"k": key, "c": "test_echo", "a": "{}"}),
                             "einvoke refused: not a page of this application")
            self.assertEqual(self.count("test_echo"), before)
            # Events are not handed to it either.
            c.eval("dashboard", "window.__seen = 0; window.__NIMRA_DELIVER__ = () => { window.__seen++; }; return 1")
            c.request("emit", event="nimra://hotkey", payload='"kill"')
            self.assertEqual(c.eval("dashboard", "await new Promise((r) => setTimeout(r, 300)); return window.__seen"), 0)
        finally:
            server.shutdown()
            c.request("load", window="dashboard", uri="app://localhost/index.html#/dashboard")
            c.wait_ready("dashboard")

    def test_framework_commands_are_checked_against_the_permission_table(self):
        c = self.control
        self.assertTrue(c.request("create_window", label="overlay", url="index.html#/overlay", visible=False)["ok"])
        self.assertTrue(c.request("create_window", label="scratch", url="index.html#/chat", visible=False)["ok"])
        c.wait_ready("overlay")
        c.wait_ready("scratch")
        try:
            granted = ("chat", "dot", "panel", "dashboard", "overlay")
            cases = [
                # command, arguments, answer for a granted window
                ("plugin:event|listen", '{event: "nimra://hotkey", handler: 7}', ["ok", 7]),
                ("plugin:event|unlisten", '{event: "nimra://hotkey", eventId: 7}', ["ok", None]),
                ("plugin:window|start_dragging", "undefined", ["ok", None]),
                # Granted, but this layer has no such command: answered like an unknown one.
                ("plugin:app|version", "undefined", ["err", "Command plugin:app|version not found"]),
                ("plugin:window|is_visible", "undefined", ["err", "Command plugin:window|is_visible not found"]),
            ]
            refused = ["plugin:window|set_size", "plugin:window|set_position", "plugin:window|minimize",
                       "plugin:process|exit", "plugin:global-shortcut|register", "plugin:notification|notify",
                       "plugin:opener|open_url", "plugin:nothing|here", "plugin:event|listen "]
            for label in granted + ("scratch",):
                for command, args, answer in cases:
                    expected = answer if label in granted else ["err", f'{command} not allowed on window "{label}"']
                    self.assertEqual(invoke(c, label, command, args), expected, (label, command))
                for command in refused:
                    self.assertEqual(invoke(c, label, command), ["err", f'{command} not allowed on window "{label}"'],
                                     (label, command))
            # The shell's own commands are not in the table: the scratch window reaches the handler.
            self.assertEqual(invoke(c, "scratch", "test_echo", "{z: 1}"), ["ok", {"z": 1}])
            # Nor can a window other than the listed ones subscribe through the wrapper.
            self.assertEqual(c.eval("scratch", """
              try { await window.__NIMRA_IPC__.listen('nimra://hotkey', () => {}); return 'subscribed'; }
              catch (e) { return e; }"""), 'plugin:event|listen not allowed on window "scratch"')
        finally:
            for label in ("overlay", "scratch"):
                c.request("window", window=label, action="close")

    def test_events_reach_every_window_in_order_as_data(self):
        c = self.control
        for label in LABELS:
            c.eval(label, """
              window.__events = [];
              window.__unlisten = [];
              for (const name of ['nimra://hotkey', 'test://seq']) {
                const id = await window.__NIMRA_IPC__.listen(name, (p) => window.__events.push([name, p]));
                window.__unlisten.push([name, id]);
              }
              return true""")
        tricky = "</script><script>alert(1)</script> ' \" ` ${x} \\ \u2028 \u00e9"
        self.assertTrue(c.request("emit", event="nimra://hotkey", payload=json.dumps("panel"), thread="main")["ok"])
        self.assertTrue(c.request("emit", event="nimra://hotkey", payload=json.dumps(tricky))["ok"])
        self.assertTrue(c.request("emit", event="test://other", payload="1")["ok"])  # nobody listens
        # A worker thread's broadcasts arrive in the order it sent them.
        c.eval("chat", "await window.__NIMRA_IPC__.invoke('test_emit_from_worker', {event: 'test://seq', count: 300}); return 1")
        for label in LABELS:
            events = wait_until(lambda: (lambda e: e if len(e) >= 302 else None)(
                c.eval(label, "return window.__events")), what=f"the events in {label}")
            self.assertEqual(events[:2], [["nimra://hotkey", "panel"], ["nimra://hotkey", tricky]], label)
            self.assertEqual([p for name, p in events[2:]], list(range(300)), label)
        # Broken names and payloads are refused before anything is sent.
        self.assertFalse(c.request("emit", event="nimra://hot key", payload="1")["ok"])
        self.assertFalse(c.request("emit", event="nimra://hotkey", payload="{not json")["ok"])
        # After unlisten nothing more arrives.
        c.eval("panel", """
          for (const [name, id] of window.__unlisten) await window.__NIMRA_IPC__.unlisten(name, id);
          window.__events = []; return 1""")
        c.request("emit", event="nimra://hotkey", payload='"kill"')
        wait_until(lambda: c.eval("chat", "return window.__events.length") == 303, what="chat's last event")
        self.assertEqual(c.eval("panel", "return window.__events"), [])

    def test_a_main_thread_broadcast_is_handed_out_before_it_returns_after_the_queued_ones(self):
        c = self.control
        for label in LABELS:
            c.eval(label, """
              window.__order = [];
              await window.__NIMRA_IPC__.listen('test://order', (p) => window.__order.push(p));
              return true""")
        answer = c.request("emit_counted", event="test://order", queued=5)
        self.assertTrue(answer.get("ok"), answer)
        # Every page was handed the worker's five and the main thread's own before the main
        # thread's call returned: a command's next step comes after them.
        self.assertEqual({label: answer["handed"][label] for label in LABELS}, {label: 6 for label in LABELS})
        for label in LABELS:
            self.assertEqual(wait_until(lambda: (lambda o: o if len(o) >= 6 else None)(
                c.eval(label, "return window.__order")), what=f"the broadcasts in {label}"), list(range(6)), label)

    def test_texts_of_an_invoke_are_read_whole(self):
        c = self.control
        key = c.request("keys")["invoke_key"]
        counts = {name: self.count(name) for name in ("app_status", "set_dot_enabled", "test_echo")}
        # A name holding U+0000 or a lone surrogate is no one's name: not found, shown as sent
        # with those written as escapes, and nothing runs.
        for name, shown in (("app_status\u0000x", "app_status\\u0000x"),
                            ("set_dot_enabled\u0000", "set_dot_enabled\\u0000"),
                            ("app_status\udfff", "app_status\\udfff"),
                            ("\ud800app_status", "\\ud800app_status"),
                            ("test_echo\u0000", "test_echo\\u0000"),
                            ("plugin:event|listen\u0000", "plugin:event|listen\\u0000")):
            self.assertEqual(invoke(c, "chat", name, '{enabled: true, event: "test://x", handler: 1}'),
                             ["err", f"Command {shown} not found"], repr(name))
        self.assertEqual(invoke(c, "chat", "dot_enabled"), ["ok", False])
        # A key that differs in any way is refused, also by what follows U+0000 or a surrogate.
        for wrong in (key + "\u0000tail", key + "\u0000", key + "\udfff", key[:-1] + "\udfff", key[:8]):
            self.assertEqual(post_raw(c, "chat", {"k": wrong, "c": "test_echo", "a": "{}"}),
                             "einvoke refused: the request does not carry the invoke key", repr(wrong))
        # Argument text is read to its end: anything after the JSON is an argument error.
        for args in ('{"enabled":true}\u0000garbage', '{"enabled":true}\udfff', '{"enabled":true}\u0000'):
            answer = post_raw(c, "chat", {"k": key, "c": "set_dot_enabled", "a": args})
            self.assertTrue(answer.startswith("einvalid args `enabled` for command `set_dot_enabled`: "), answer)
        self.assertEqual(invoke(c, "chat", "dot_enabled"), ["ok", False])
        # A byte body is base64 and nothing else.
        self.assertEqual(post_raw(c, "chat", {"k": key, "c": "test_echo", "b": "AQID\u0000garbage"}),
                         "einvoke refused: the byte body is not base64")
        self.assertEqual(post_raw(c, "chat", {"k": key, "c": "test_echo", "b": "AQID"}), 'o{"bytes":[1,2,3]}')
        # Only the three argument errors and the one good byte body reached the handler.
        self.assertEqual({name: self.count(name) for name in counts},
                         {**counts, "set_dot_enabled": counts["set_dot_enabled"] + 3,
                          "test_echo": counts["test_echo"] + 1})
        # Texts with those characters inside travel whole, both ways.
        self.assertEqual(c.eval("chat", """
          const sent = {s: 'a\\u0000b\\udfffc\\ud83d\\ude00'};
          const back = await window.__NIMRA_IPC__.invoke('test_echo', sent);
          return back.s === sent.s && back.s.length === 7"""), True)

    def test_the_page_script_lives_only_in_pages_the_shell_counts_as_its_own(self):
        c = self.control
        loose = ("app://LOCALHOST/index.html#/dashboard", "app://localhost:80/index.html#/dashboard",
                 "app://user@localhost/index.html#/dashboard")
        try:
            for uri in loose:
                c.request("load", window="dashboard", uri=uri)
                # The page itself must have changed, not only the view's address: until the new
                # document replaces ours, a script would still run in our own page.
                wait_until(lambda: c.request("state", window="dashboard")["uri"] != "app://localhost/index.html#/dashboard"
                           and c.try_eval("dashboard", "return document.readyState + ' ' + document.URL")
                           not in (None, "complete app://localhost/index.html#/dashboard")
                           and c.try_eval("dashboard", "return document.readyState") == "complete", what=uri)
                self.assertEqual(c.eval("dashboard", "return [typeof window.__NIMRA_IPC__, typeof window.__NIMRA_DELIVER__]"),
                                 ["undefined", "undefined"], uri)
                self.assertFalse(c.request("state", window="dashboard")["ready"], uri)
        finally:
            c.request("load", window="dashboard", uri="app://localhost/index.html#/dashboard")
            c.wait_ready("dashboard")
        self.assertEqual(c.eval("dashboard", "return window.__NIMRA_IPC__.label"), "dashboard")
        # A page of ours cannot go to those addresses either.
        for uri in loose:
            c.eval("dashboard", f"location.href = {json.dumps(uri)}; return 1")
            c.eval("dashboard", "await new Promise((r) => setTimeout(r, 500)); return 1")
            self.assertEqual(c.request("state", window="dashboard")["uri"], "app://localhost/index.html#/dashboard", uri)
            self.assertEqual(c.eval("dashboard", "return window.__NIMRA_IPC__.label"), "dashboard")

    def test_events_reach_only_subscriptions_the_shell_accepted(self):
        c = self.control
        self.assertTrue(c.request("create_window", label="overlay", url="index.html#/overlay", visible=False)["ok"])
        self.assertTrue(c.request("create_window", label="scratch", url="index.html#/chat", visible=False)["ok"])
        try:
            c.wait_ready("overlay")
            c.wait_ready("scratch")
            subscribe = """
              window.__got = [];
              try { await window.__NIMRA_IPC__.listen('test://accepted', (p) => window.__got.push(p)); return 'ok'; }
              catch (e) { return String(e); }"""
            for label in ("chat", "overlay"):
                self.assertEqual(c.eval(label, subscribe), "ok", label)
            self.assertEqual(c.eval("scratch", subscribe), 'plugin:event|listen not allowed on window "scratch"')
            before = {label: c.request("state", window=label)["events_delivered"] for label in ("chat", "overlay", "scratch")}
            self.assertEqual(before["scratch"], 0)
            for i in range(3):
                self.assertTrue(c.request("emit", event="test://accepted", payload=str(i))["ok"])
                self.assertTrue(c.request("emit", event="test://unheard", payload=str(i))["ok"])
            self.assertTrue(c.request("emit", event="nimra://hotkey", payload='"look"')["ok"])
            for label in ("chat", "overlay"):
                self.assertEqual(wait_until(lambda: (lambda g: g if len(g) >= 3 else None)(c.eval(label, "return window.__got")),
                                            what=f"the events in {label}"), [0, 1, 2], label)
            c.eval("chat", "await new Promise((r) => setTimeout(r, 300)); return 1")
            after = {label: c.request("state", window=label)["events_delivered"] for label in ("chat", "overlay", "scratch")}
            # Three of test://accepted and the hotkey, which the application's own pages hear;
            # test://unheard went to no page at all, and the ungranted window received nothing.
            self.assertEqual(after["chat"] - before["chat"], 4)
            self.assertEqual(after["scratch"], 0)
            self.assertEqual(c.eval("scratch", "return window.__got"), [])
        finally:
            for label in ("overlay", "scratch"):
                c.request("window", window=label, action="close")

    def test_channel_messages_arrive_in_order_and_fail_once_the_page_is_gone(self):
        c = self.control
        got = c.eval("chat", """
          const got = [];
          const channel = window.__NIMRA_IPC__.channel((m) => got.push(m));
          await window.__NIMRA_IPC__.invoke('test_channel', {channel: channel.id, count: 100});
          await new Promise((r) => setTimeout(r, 200));
          channel.close();
          return got""")
        self.assertEqual(got, list(range(100)))
        # A sender that outlives the page fails instead of writing into the next document.
        c.eval("dot", """
          const channel = window.__NIMRA_IPC__.channel(() => {});
          window.__NIMRA_IPC__.invoke('test_channel', {channel: channel.id, count: 1, delay_ms: 1500});
          return 1""")
        ready = c.request("state", window="dot")["ready_count"]
        c.eval("dot", "location.reload(); return 1")
        wait_until(lambda: c.request("state", window="dot")["ready_count"] > ready, what="the dot page to reload")
        self.shell.wait_for_line(r"^nimra: test: channel send failed: the page is gone$", timeout=10)


class LateAnswers(SharedShell):
    """Answers that come long after their invoke, with the JavaScript contexts the engine reads
    them in watched (engine_contexts.c, preloaded into the shell)."""
    session = "fw-late"

    @classmethod
    def shell_env(cls):
        return {"LD_PRELOAD": os.environ["NIMRA_ENGINE_CONTEXTS"]}

    def test_a_command_that_closes_its_own_window_answers_it(self):
        c = self.control
        self.assertTrue(c.request("create_window", label="overlay", url="index.html#/overlay", visible=False)["ok"])
        c.wait_ready("overlay")
        # Destroys the window whose page asked; the page is still there for the answer.
        self.assertEqual(invoke(c, "overlay", "cancel_selection"), ["ok", None])
        wait_until(lambda: not c.request("state", window="overlay")["exists"], what="the overlay to go")
        self.assertEqual(c.request("replies")["pending"], 0)

    def test_an_answer_long_after_its_invoke_reaches_the_page_that_is_still_there(self):
        c = self.control
        self.assertTrue(c.request("create_window", label="scratch", url="index.html#/chat", visible=False)["ok"])
        c.wait_ready("scratch")
        # Longer than the engine keeps an idle JavaScript context: a portal waiting for the user
        # takes as long, and the pages say nothing meanwhile.
        ask = """window.__answer = null;
          window.__NIMRA_IPC__.invoke('test_late', {ms: 15000%s}).then(
            (v) => { window.__answer = ['ok', v]; }, (e) => { window.__answer = ['err', e]; });
          return 1"""
        c.eval("chat", ask % "")
        c.eval("panel", ask % ', fail: "not now\\u0000, later"')
        for label in ("dot", "scratch"):
            c.eval(label, ask % "")
        # Two of the four documents that asked go before their answers come.
        ready = c.request("state", window="dot")["ready_count"]
        c.eval("dot", "location.reload(); return 1")
        self.assertTrue(c.request("window", window="scratch", action="close")["ok"])
        wait_until(lambda: c.request("state", window="dot")["ready_count"] > ready, what="the dot page to reload")
        self.assertEqual(c.request("replies")["pending"], 4)
        # Asked of the shell alone, not of any page: a look into a page is JavaScript too.
        wait_until(lambda: c.request("replies")["pending"] == 0, timeout=30, interval=0.5, what="the answers")
        time.sleep(0.5)  # for the answers on their way to the pages
        self.assertEqual(c.eval("chat", "return window.__answer"), ["ok", "late"])
        self.assertEqual(c.eval("panel", "return window.__answer"), ["err", "not now\u0000, later"])
        # The reloaded page's old document was told it had gone, not handed the answer (its
        # handlers still run, and `window` there is the window's document of now).
        self.assertEqual(c.eval("dot", "return window.__answer"), ["err", "the page that asked has gone"])
        self.assertEqual(c.request("replies")["pending"], 0)
        # The engine was handed nothing made in a context it had let go.
        self.assertEqual([line for line in self.shell.stderr().splitlines() if line.startswith("engine-contexts:")], [])
        self.assertNotIn("CRITICAL", self.shell.stderr())
        self.assertTrue(self.shell.alive())
        self.assertEqual(invoke(c, "dot", "test_echo", "{after: 1}"), ["ok", {"after": 1}])


class WebProcess(unittest.TestCase):
    def test_one_web_process_for_every_window_and_pages_reload_when_it_dies(self):
        with XSession("fw-web-process") as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            for label in LABELS:
                control.wait_ready(label)
            processes = [p for p in descendants(shell.pid) if process_name(p) == "WebKitWebProces"]
            self.assertEqual(len(processes), 1, "all windows share one web process")

            # The panel shows a page that subscribes while it is still being parsed.
            control.request("load", window="panel", uri="app://localhost/__test/early.html")
            wait_until(lambda: control.try_eval("panel", "return Array.isArray(window.__early)"), what="the early page")
            counts = {label: control.request("state", window=label)["ready_count"] for label in LABELS}

            os.kill(processes[0], signal.SIGKILL)
            wait_until(lambda: not control.request("state", window="panel")["ready"], what="the page to be gone")
            # Sent while the pages are reloading: held for the panel's new page, none lost.
            for i in range(20):
                self.assertTrue(control.request("emit", event="test://early", payload=str(i))["ok"])
            for label in LABELS:
                wait_until(lambda: control.request("state", window=label)["ready_count"] > counts[label],
                           what=f"{label} to reload")
            self.assertEqual(wait_until(lambda: (lambda e: e if e and len(e) >= 20 else None)(
                control.try_eval("panel", "return window.__early")), what="the held events"), list(range(20)))
            self.assertTrue(shell.alive())
            for label in ("chat", "dot", "dashboard"):
                self.assertEqual(control.request("state", window=label)["uri"], f"app://localhost/index.html#/{label}")
                self.assertEqual(control.eval(label, "return window.__NIMRA_IPC__.label"), label)
            self.assertEqual(shell.stderr().count("reloading its page"), 4)


if __name__ == "__main__":
    unittest.main()
