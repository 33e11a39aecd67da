"""The Security and Settings sections in the real dashboard window of the shell's test variant,
against the fake backend: the launch-at-login box writes and removes the XDG autostart entry
through the real bridge and shows the state the shell reads back when a change fails; Settings
stores a key on the backend without keeping it on the page; "Check for updates" asks the
shell's real updater, pointed at a loopback release server, and shows what it found. The windows are photographed as the user sees them."""

import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from nimra_harness import ARTIFACTS, SOURCE_DIR, XSession, wait_until

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "updater"))
import release_server  # noqa: E402  (the updater tests' loopback HTTPS release server)

NAME = "settings-window"
ENTRY = "home/.config/autostart/com.nimra.desktop.desktop"


def requests(log_path):
    if not log_path.exists():
        return []
    return [json.loads(line) for line in log_path.read_text().splitlines() if line.strip()]


class SettingsWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="nimra-settings-"))
        cls.pki = release_server.make_pki(cls.work / "pki")
        cls.key = release_server.make_minisign_key(cls.work / "keys", "release")
        cls.www = cls.work / "www"
        cls.www.mkdir()
        package = release_server.make_package(cls.www / "nimra-0.2.0-linux-x86_64.tar.gz",
                                              {"nimra": (b"#!/bin/sh\nexit 0\n", 0o755)})
        cls.signature = release_server.sign(cls.key, package, trusted_comment="nimra 0.2.0")
        cls.server, cls.port, cls.release_requests = release_server.serve(cls.www, cls.pki["cert"], cls.pki["key"])

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)

    def publish(self, version):
        url = f"https://127.0.0.1:{self.port}/nimra-0.2.0-linux-x86_64.tar.gz"
        (self.www / "latest.json").write_text(release_server.manifest(version, url, self.signature, notes="notes"))

    def update_status(self):
        return self.js("""
            const section = [...document.querySelectorAll('section')].find((s) => s.querySelector('h2')?.textContent === 'Updates');
            const button = [...section.querySelectorAll('button')].find((b) => b.textContent === 'Check for updates');
            return [section.querySelector('[role=status]').textContent, Boolean(button && !button.disabled)]""")

    def check_for_updates(self):
        """Clicks the button as the user would; answers the status line once the check is over."""
        asked = self.release_requests.count("/latest.json")
        before, _ = self.update_status()
        self.js("""
            [...document.querySelectorAll('button')].find((b) => b.textContent === 'Check for updates').click();
            return true""")
        wait_until(lambda: self.release_requests.count("/latest.json") > asked, timeout=20, what="the manifest request")
        status, ready = wait_until(lambda: (lambda s: s if s[0] != before and s[1] else None)(self.update_status()),
                                   timeout=20, what="the check to end")
        return status

    def js(self, body):
        return self.c.eval("dashboard", body)

    def box_checked(self):
        return self.c.try_eval("dashboard", """
            const label = [...document.querySelectorAll('label')].find((l) => l.textContent === 'Start Nimra when you log in');
            return label ? label.querySelector('input').checked : null""")

    def click_box(self):
        self.js("""
            const label = [...document.querySelectorAll('label')].find((l) => l.textContent === 'Start Nimra when you log in');
            label.querySelector('input').click(); return true""")

    def open_section(self, section, heading):
        self.c.eval("chat", f"await window.__NIMRA_IPC__.invoke('open_dashboard', {{ route: '{section}' }}); return true")
        try:
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelector('.main h1')?.textContent") == heading,
                       timeout=20, what=f"the {heading} view")
        except TimeoutError:
            print(self.c.try_eval("dashboard", "return [location.hash, document.body.innerText.slice(0, 400)]"))
            raise

    def settled_shot(self, wid, name):
        """A picture of the window once two pictures in a row agree (the web view paints a little
        after the page changes)."""
        path = ARTIFACTS / NAME / name
        self.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                " await new Promise((r) => setTimeout(r, 400)); return true")
        previous = [None]

        def settled():
            self.x.screenshot(path, window=wid)
            signature = self.x.run(["convert", str(path), "-format", "%#", "info:"]).stdout
            same, previous[0] = signature == previous[0], signature
            mean = float(self.x.run(["convert", str(path), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"]).stdout)
            return same and mean < 0.35

        wait_until(settled, timeout=30, interval=0.4, what=f"the picture {name} to settle")
        return path

    def test_launch_at_login_and_settings_in_the_real_window(self):
        with XSession(NAME, wm=True) as x:
            self.x = x
            log = x.logdir / "fake-backend.requests.jsonl"
            fake = x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"],
                           name="fake-backend", env={"NIMRA_FAKE_LOG": str(log)})
            fake.wait_for_line(r"listening")
            self.publish("0.1.0")
            shell, self.c = x.start_test_shell(env={
                "NIMRA_TEST_UPDATER_ENDPOINT": f"https://127.0.0.1:{self.port}/latest.json",
                "NIMRA_TEST_UPDATER_PUBKEY": self.key["setting"],
                "NIMRA_TEST_UPDATER_CA": str(self.pki["ca"]),
            })
            shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=40)
            self.c.wait_ready("dashboard")
            self.c.wait_ready("chat")
            entry = x.root / ENTRY
            # the dashboard's page is up and listening for routes once its sidebar is drawn
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelector('.sidebar__item--active')?.textContent")
                       == "Overview", timeout=30, what="the hidden dashboard on Overview")

            # Security: nothing registered yet, the box says so.
            self.open_section("security", "Security")
            wid = x.wait_for_window("dashboard")
            wait_until(lambda: self.c.request("invokes", command="autostart_enabled")["count"] >= 1,
                       what="the view to ask the shell")
            self.assertFalse(entry.exists())
            self.assertIs(self.box_checked(), False)

            self.click_box()
            wait_until(entry.exists, what="the autostart entry")
            wait_until(lambda: self.box_checked() is True, what="the box to show the registration")
            self.assertIn("[Desktop Entry]", entry.read_text())
            self.assertEqual(self.c.request("invokes", command="set_autostart")["count"], 1)
            shot = self.settled_shot(wid, "security.png")
            print(f"screenshot: {shot}")

            self.click_box()
            wait_until(lambda: not entry.exists(), what="the entry to go")
            wait_until(lambda: self.box_checked() is False, what="the box to clear")

            # A registration the system refuses (the autostart folder is a file here): the box
            # keeps showing what the shell reads back, not what was asked.
            entry.parent.rmdir()
            entry.parent.write_text("not a folder")
            self.click_box()
            wait_until(lambda: self.c.request("invokes", command="set_autostart")["count"] == 3,
                       what="the refused change")
            wait_until(lambda: self.c.request("invokes", command="autostart_enabled")["count"] >= 2,
                       what="the read-back after the refusal")
            self.js("await new Promise((r) => setTimeout(r, 200)); return true")
            self.assertIs(self.box_checked(), False)

            # Settings: a key goes to the backend and is not kept on the page.
            self.open_section("settings", "Settings")
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelectorAll('.keys__row').length") == 7,
                       what="the key rows")
            self.js("""
                const row = [...document.querySelectorAll('.keys__row')].find((r) => r.textContent.includes('Nebius API key'));
                const input = row.querySelector('input');
                const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
                set.call(input, 'nb-shell-secret-9876');
                input.dispatchEvent(new Event('input', { bubbles: true }));
                await new Promise((r) => setTimeout(r, 50));
                [...row.querySelectorAll('button')].find((b) => b.textContent === 'Save').click();
                return true""")
            wait_until(lambda: "Nebius API key saved and applied live." in (self.c.try_eval(
                "dashboard", "return document.querySelector('.main').textContent") or ""), what="the saved key")
            puts = [r for r in requests(log) if r.get("method") == "PUT" and r.get("path") == "/settings/keys/nebius"]
            self.assertEqual([(p["origin"], p["body"]) for p in puts], [("app://localhost", {"value": "nb-shell-secret-9876"})])
            self.assertFalse(self.js("return document.documentElement.outerHTML.includes('nb-shell-secret')"))

            # Inside the shell the update check is offered and asks the shell's own updater, which
            # reads the release server's manifest: first the running version, then a newer one.
            self.assertFalse(self.js("""
                return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Check for updates').disabled"""))
            self.assertIn("Updates arrive from GitHub Releases", self.js("return document.querySelector('.main').textContent"))
            self.assertEqual(self.check_for_updates(), "You are on the latest version.")
            self.publish("0.2.0")
            self.assertEqual(self.check_for_updates(), "Nimra 0.2.0 is available — the banner offers Update now.")
            (self.www / "latest.json").write_text("{not a manifest")
            failed = self.check_for_updates()
            self.assertNotIn(failed, ("You are on the latest version.", ""))
            self.assertNotIn("is available", failed)

            self.js("document.querySelector('.main').scrollTo(0, 0); return true")
            shot = self.settled_shot(wid, "settings-top.png")
            print(f"screenshot: {shot}")
            # WebKit draws the stock OKLCH tokens' pickers in the same colours as the page
            pickers = self.js("""return Object.fromEntries([...document.querySelectorAll('.token input[type=color]')]
                                     .map((i) => [i.getAttribute('aria-label'), i.value]))""")
            self.assertEqual((pickers["Accent colour"], pickers["Window colour"], pickers["Danger colour"]),
                             ("#56d88a", "#080e0a", "#f75d59"))
            self.js("document.querySelector('.theme-grid').scrollIntoView(); return true")
            shot = self.settled_shot(wid, "settings-appearance.png")
            print(f"screenshot: {shot}")

            self.assertTrue(shell.alive())
            self.assertNotIn("Uncaught", shell.stderr())
            self.assertNotIn("nb-shell-secret", shell.stdout() + shell.stderr())


if __name__ == "__main__":
    unittest.main()
