"""What the pages may reach: the app:// scheme and its policy header, the backend port and no
other, where links go, browser storage shared by the windows and kept across restarts, and
media devices."""

import http.server
import json
import os
import stat
import threading
import time
import unittest

from nimra_harness import XSession, wait_until


class Answer(http.server.BaseHTTPRequestHandler):
    """A loopback server that lets app://localhost read its answers."""

    hits = []

    def do_GET(self):
        Answer.hits.append((self.server.server_address[1], self.path))
        body = json.dumps({"port": self.server.server_address[1]}).encode()
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.end_headers()

    def log_message(self, *_):
        pass


def serve(port):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Answer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


FETCH = """
  try { const r = await fetch(%s); return ['ok', r.status, await r.json()]; }
  catch (e) { return ['refused', String(e)]; }"""


class SchemeAndPolicy(unittest.TestCase):
    def test_the_policy_allows_the_backend_port_only_and_unknown_paths_answer_404(self):
        backend = serve(8756)  # the shell finds it serving and starts no sidecar
        other = serve(0)
        try:
            with XSession("fw-policy") as x:
                shell, control = x.start_test_shell()
                shell.wait_for_line(r"^nimra: desktop shell ready$")
                control.wait_ready("chat")
                Answer.hits.clear()
                ok = control.eval("chat", FETCH % json.dumps("http://127.0.0.1:8756/probe"))
                self.assertEqual(ok, ["ok", 200, {"port": 8756}])
                by_name = control.eval("chat", FETCH % json.dumps("http://localhost:8756/probe"))
                self.assertEqual(by_name[0], "ok")
                port = other.server_address[1]
                refused = control.eval("chat", FETCH % json.dumps(f"http://127.0.0.1:{port}/probe"))
                self.assertEqual(refused[0], "refused")
                # Refused before any request left the page.
                self.assertNotIn(port, [p for p, _ in Answer.hits])
                # WebSockets: only the backend's port.
                self.assertEqual(control.eval("chat", f"""
                  return await new Promise((resolve) => {{
                    try {{
                      const ws = new WebSocket('ws://127.0.0.1:{port}/ws');
                      ws.onerror = () => resolve('refused');
                      ws.onopen = () => resolve('open');
                    }} catch (e) {{ resolve('refused'); }}
                  }})"""), "refused")
                # A script from outside the assets does not run.
                self.assertEqual(control.eval("chat", f"""
                  return await new Promise((resolve) => {{
                    const s = document.createElement('script');
                    s.src = 'http://127.0.0.1:8756/evil.js';
                    s.onload = () => resolve('ran'); s.onerror = () => resolve('blocked');
                    document.head.appendChild(s);
                  }})"""), "blocked")

                # The scheme: assets with their type and the policy header; 404 for the rest.
                index = control.eval("chat", """
                  const r = await fetch('/index.html');
                  return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'),
                          (await r.text()).includes('<div id="root">')]""")
                policy = json.load(open(os.path.join(os.environ.get("NIMRA_SOURCE_DIR", "."),
                                                     "config", "policy.json")))["content_security_policy"]
                self.assertEqual(index, [200, "text/html; charset=utf-8", policy, True])
                for path in ("/nothing.js", "/", "/index.html/", "/assets/"):
                    self.assertEqual(control.eval("chat", f"return (await fetch({json.dumps(path)})).status"), 404, path)
                self.assertEqual(control.eval("chat", """
                  return (await fetch('/assets/' + [...document.scripts].map((s) => s.src.split('/').pop())
                          .find((n) => n.endsWith('.js')))).headers.get('content-type')"""),
                                 "text/javascript; charset=utf-8")
        finally:
            backend.shutdown()
            backend.server_close()
            other.shutdown()


class Navigation(unittest.TestCase):
    SCHEMES = ("http", "https", "mailto", "tel", "ftp")

    def setUp(self):
        self.x = XSession("fw-navigation", wm=True).__enter__()
        home = self.x.root / "home"
        self.opened = self.x.root / "opened.log"
        # A stand-in default handler for the schemes, found by GIO through the user's MIME
        # associations; it writes down every address it is started with.
        handler = self.x.root / "handler.sh"
        handler.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {self.opened}\n")
        handler.chmod(0o755)
        apps = home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "nimra-test-handler.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Handler\nNoDisplay=true\n"
            f"Exec={handler} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in self.SCHEMES) + "\n")
        (home / ".config").mkdir(parents=True, exist_ok=True)
        (home / ".config/mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=nimra-test-handler.desktop\n"
                                                 for s in self.SCHEMES))
        self.shell, self.control = self.x.start_test_shell()
        self.shell.wait_for_line(r"^nimra: desktop shell ready$")
        self.control.wait_ready("chat")
        self.chat = self.x.wait_for_window("chat")
        self.control.eval("chat", """
          document.body.innerHTML = '';
          const a = document.createElement('a');
          a.id = 'probe';
          a.textContent = 'link';
          a.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:200px;display:block;background:#2563eb';
          document.body.appendChild(a);
          return true""")

    def tearDown(self):
        self.x.__exit__(None, None, None)

    def opened_now(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def click(self, href, target, keys):
        self.control.eval("chat", f"""
          const a = document.getElementById('probe');
          a.href = {json.dumps(href)};
          a.target = {json.dumps(target)};
          return true""")
        g = self.x.window_geometry(self.chat)
        self.x.run(["xdotool", "mousemove", str(g["x"] + 60), str(g["y"] + 60)])
        for key in keys:
            self.x.run(["xdotool", "keydown", key])
        self.x.run(["xdotool", "click", "1"])
        for key in keys:
            self.x.run(["xdotool", "keyup", key])

    def test_the_navigation_policy_as_a_table(self):
        cases = [
            # address, target, keys held, opened in the default handler
            ("https://example.com/new-window", "_blank", [], True),
            ("http://example.com/new-window", "_blank", [], True),
            ("https://example.com/plain", "", [], False),
            ("https://example.com/ctrl", "", ["ctrl"], True),
            ("https://example.com/shift", "", ["shift"], True),
            ("https://example.com/alt", "_blank", ["alt"], False),
            ("mailto:help@example.com", "_blank", [], True),
            ("tel:+15551234", "_blank", [], True),
            ("ftp://example.com/file", "_blank", [], False),
            ("file:///etc/hostname", "_blank", [], False),
            ("app://localhost/index.html#/tasks", "_blank", [], False),
        ]
        expected = []
        for href, target, keys, opens in cases:
            self.click(href, target, keys)
            if opens:
                expected.append(href)
                wait_until(lambda: self.opened_now() == expected, what=f"{href} to open")
            else:
                time.sleep(0.8)
                self.assertEqual(self.opened_now(), expected, href)
            # Whatever happened, the window still shows our page.
            self.assertEqual(self.control.request("state", window="chat")["uri"], "app://localhost/index.html#/chat",
                             href)

    def test_scripts_and_dropped_files_never_take_a_window_elsewhere(self):
        c = self.control
        for script in ("location.href = 'https://example.com/away'",
                       "window.open('https://example.com/popup')",
                       "location.href = 'file:///etc/hostname'",  # what a file dropped on the page asks for
                       # A link the page's own script clicks, well after any user input (the control
                       # socket's scripts run as if the user had acted, so the click is put off).
                       "document.getElementById('probe').href = 'https://example.com/scripted';"
                       "document.getElementById('probe').target = '_blank';"
                       "setTimeout(() => document.getElementById('probe').click(), 1500)"):
            c.eval("chat", script + "; return true")
            time.sleep(2.0 if "setTimeout" in script else 0.6)
            self.assertEqual(c.request("state", window="chat")["uri"], "app://localhost/index.html#/chat", script)
            self.assertEqual(c.eval("chat", "return document.getElementById('probe') !== null"), True, script)
        self.assertEqual(self.opened_now(), [])
        # Within our own pages a window may move on.
        c.eval("chat", "location.href = 'app://localhost/index.html#/dot'; return true")
        wait_until(lambda: c.request("state", window="chat")["uri"] == "app://localhost/index.html#/dot",
                   what="the move within the app")


class Storage(unittest.TestCase):
    def test_storage_is_shared_by_the_windows_and_kept_across_restarts(self):
        with XSession("fw-storage") as x:
            data = x.root / "home/.local/share/com.nimra.desktop"
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("chat")
            control.wait_ready("dashboard")
            self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)
            stamp = f"kept-{time.time_ns()}"
            control.eval("chat", f"localStorage.setItem('nimra.test', {json.dumps(stamp)}); return true")
            self.assertEqual(control.eval("dashboard", "return localStorage.getItem('nimra.test')"), stamp)
            self.assertEqual(control.eval("dot", "return localStorage.getItem('nimra.test')"), stamp)
            control.request("exit", code=0)
            self.assertEqual(shell.wait(15), 0)

            again, control = x.start_test_shell(name="again")
            again.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("panel")
            self.assertEqual(control.eval("panel", "return localStorage.getItem('nimra.test')"), stamp)
            self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)

    def test_an_open_data_folder_is_narrowed_to_its_owner(self):
        with XSession("fw-storage-mode") as x:
            data = x.root / "home/.local/share/com.nimra.desktop"
            data.mkdir(parents=True)
            os.chmod(data, 0o755)
            shell = x.start_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)


class Media(unittest.TestCase):
    def test_the_microphone_is_for_our_pages_and_cameras_for_nobody(self):
        with XSession("fw-media") as x:
            shell, control = x.start_test_shell()  # the test variant has stand-in devices
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("chat")
            # (A page asks for devices while it is on screen; WebKit holds requests of hidden pages.)
            ask = """
              try {
                const stream = await navigator.mediaDevices.getUserMedia(%s);
                const kinds = stream.getTracks().map((t) => t.kind);
                stream.getTracks().forEach((t) => t.stop());
                return ['granted', kinds];
              } catch (e) { return ['denied', e.name]; }"""
            self.assertEqual(control.eval("chat", ask % "{audio: true}"), ["granted", ["audio"]])
            self.assertEqual(control.eval("chat", ask % "{video: true}"), ["denied", "NotAllowedError"])
            self.assertEqual(control.eval("chat", ask % "{audio: true, video: true}"), ["denied", "NotAllowedError"])


if __name__ == "__main__":
    unittest.main()
