"""A small W3C WebDriver client for WebKitWebDriver and the shell's test variant.

WebKitWebDriver starts the executable named in the capabilities with "--automation" and drives
the web view that the shell hands to the automation session (the chat window's). Use inside an
XSession, so that the driver and the shell it starts get the session's display and home:

    with XSession("name", wm=True) as x, WebDriverSession.start(x) as wd:
        wd.wait_for(".chat")
"""

from __future__ import annotations

import base64
import json
import socket
import time
import urllib.error
import urllib.request
from pathlib import Path

from nimra_harness import NIMRA_TEST_BIN, wait_until

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"


class WebDriverError(AssertionError):
    pass


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverSession:
    def __init__(self, port: int, driver_proc):
        self.base = f"http://127.0.0.1:{port}"
        self.driver = driver_proc
        self.session_id = None

    # -- start and end ----------------------------------------------------------------------
    @classmethod
    def start(cls, x, args=("--automation",), binary=None, timeout=60.0, name="webdriver") -> "WebDriverSession":
        port = free_port()
        proc = x.spawn(["WebKitWebDriver", f"--port={port}"], name=name)
        wd = cls(port, proc)

        def answering():
            try:
                return wd._call("GET", "/status", timeout=2)
            except (OSError, WebDriverError):
                return None

        wait_until(answering, timeout=15, what="WebKitWebDriver to listen")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": str(binary or NIMRA_TEST_BIN), "args": list(args)}}}}
        answer = wd._call("POST", "/session", caps, timeout=timeout)
        wd.session_id = answer["sessionId"]
        return wd

    def end(self):
        if self.session_id:
            try:
                self._call("DELETE", f"/session/{self.session_id}", timeout=20)
            except (OSError, WebDriverError):
                pass  # the shell may already have closed the browsing context
            self.session_id = None

    def stop(self):
        """Ends the session and stops the driver with the shell it started."""
        self.end()
        self.driver.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.end()

    # -- protocol ---------------------------------------------------------------------------
    def _call(self, method, path, body=None, timeout=60.0):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"null")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: HTTP {e.code} {text}") from None
        return payload.get("value") if isinstance(payload, dict) else payload

    def command(self, method, path, body=None, timeout=60.0):
        return self._call(method, f"/session/{self.session_id}{path}", body, timeout)

    # -- the page -----------------------------------------------------------------------------
    def url(self) -> str:
        return self.command("GET", "/url")

    def execute(self, script, *args):
        """Runs `script` (a function body) in the page; answers its JSON value."""
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find(self, css) -> str:
        found = self.command("POST", "/element", {"using": "css selector", "value": css})
        return found[ELEMENT_KEY]

    def find_all(self, css):
        return [e[ELEMENT_KEY] for e in self.command("POST", "/elements", {"using": "css selector", "value": css})]

    def send_keys(self, element, text):
        self.command("POST", f"/element/{element}/value", {"text": text})

    def click(self, element):
        self.command("POST", f"/element/{element}/click", {})

    def text(self, element) -> str:
        return self.command("GET", f"/element/{element}/text")

    def count(self, css) -> int:
        # Asked in the page, not with element handles: a node that the page removes while the
        # driver builds its handle would answer "stale element reference".
        return self.execute("return document.querySelectorAll(arguments[0]).length", css)

    def wait_for(self, css, timeout=30.0):
        """Until an element matches; answers it."""
        wait_until(lambda: self.count(css) > 0, timeout, interval=0.1, what=f"an element matching {css!r}")
        return self.find(css)

    def wait_gone(self, css, timeout=30.0):
        wait_until(lambda: self.count(css) == 0, timeout, interval=0.1, what=f"no element matching {css!r}")

    def screenshot(self, path: Path) -> Path:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(base64.b64decode(self.command("GET", "/screenshot")))
        return path

    @staticmethod
    def settle(seconds=0.5):
        time.sleep(seconds)
