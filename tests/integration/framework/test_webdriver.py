"""WebKitWebDriver automation: the test variant accepts a session on its own windows, the shipped
executable never does."""

import json
import socket
import unittest
import urllib.error
import urllib.request

from nimra_harness import NIMRA_BIN, NIMRA_TEST_BIN, XSession, wait_until


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, x, name):
        self.port = free_port()
        self.proc = x.spawn(["WebKitWebDriver", f"--port={self.port}"], name=name)
        wait_until(self._up, what="WebKitWebDriver to listen")

    def _up(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.2).close()
            return True
        except OSError:
            return False

    def call(self, method, path, body=None, timeout=60):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                         data=None if body is None else json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.loads(answer.read())["value"]

    def new_session(self, binary, timeout=60):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(binary), "args": ["--automation"]}}}}
        return self.call("POST", "/session", caps, timeout=timeout)


class Automation(unittest.TestCase):
    def test_the_test_variant_can_be_driven(self):
        with XSession("fw-webdriver") as x:
            driver = Driver(x, "driver")
            session = driver.new_session(NIMRA_TEST_BIN)
            sid = session["sessionId"]
            self.assertEqual(session["capabilities"]["browserName"], "Nimra")
            self.assertEqual(driver.call("GET", f"/session/{sid}/url"), "app://localhost/index.html#/chat")
            script = {"script": "return [window.__NIMRA_IPC__.label, document.title]", "args": []}
            self.assertEqual(driver.call("POST", f"/session/{sid}/execute/sync", script), ["chat", "Nimra"])
            # Every window of the shell is there to switch to.
            self.assertEqual(len(driver.call("GET", f"/session/{sid}/window/handles")), 4)

    def test_the_shipped_executable_refuses_automation(self):
        with XSession("fw-webdriver-shipped") as x:
            driver = Driver(x, "driver")
            with self.assertRaises((TimeoutError, urllib.error.URLError, socket.timeout)):
                driver.new_session(NIMRA_BIN, timeout=15)
            # It simply runs as itself, with the argument ignored.
            chat = x.wait_for_window("chat")
            self.assertEqual(x.window_geometry(chat)["map_state"], "IsViewable")


if __name__ == "__main__":
    unittest.main()
