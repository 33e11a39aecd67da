"""The real dashboard window of the shell's test variant against the fake backend: it loads
hidden on Overview, the dashboard hotkey shows it on Overview from whatever it showed, a route
(through the real open_dashboard command or as a bare event) selects a section, closing only
hides it while its view keeps polling, and the tray item brings it back on the same section.
The window is photographed as the user sees it."""

import json
import os
import time
import unittest

import dbus

from nimra_harness import ARTIFACTS, SOURCE_DIR, XSession, wait_until

NAME = "dashboard-window"
TRAY_DIR = SOURCE_DIR / "tests/integration/tray"
MENU = "com.canonical.dbusmenu"
DASHBOARD_ITEM = 3  # "Dashboard" in the tray menu (ids count from 1)


def requests(log_path):
    if not log_path.exists():
        return []
    return [json.loads(line) for line in log_path.read_text().splitlines() if line.strip()]


class DashboardWindowTest(unittest.TestCase):
    def active_section(self):
        return self.c.try_eval("dashboard", "return document.querySelector('.sidebar__item--active')?.textContent ?? null")

    def wait_section(self, label, what):
        wait_until(lambda: self.active_section() == label, timeout=15, what=what)

    def settled_shot(self, wid, name):
        """A picture of the window once it shows the dark theme with a view drawn in its main area
        and two pictures in a row agree: the web view paints a little after the page changes
        (and some time after the window is first mapped)."""
        path = ARTIFACTS / NAME / name
        # The level card's bar shimmers for ever, so no two pictures would agree while it runs:
        # endless animations are held still and the others run to their end. Then two animation
        # frames of the page, and a little for the frame to reach the X window.
        self.c.eval("dashboard", "for (const a of document.getAnimations())"
                    " { if (a.effect?.getTiming().iterations === Infinity) a.pause(); else a.finish(); }"
                    " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                    " await new Promise((r) => setTimeout(r, 400)); return true")
        fx = lambda expr, crop=None: float(self.x.run(  # noqa: E731
            ["convert", str(path), *(["-crop", crop] if crop else []), "-colorspace", "Gray", "-format", expr,
             "info:"]).stdout)
        previous = [None]

        def settled():
            self.x.screenshot(path, window=wid)
            signature = self.x.run(["convert", str(path), "-format", "%#", "info:"]).stdout
            same, previous[0] = signature == previous[0], signature
            return same and fx("%[fx:mean]") < 0.35 and fx("%[fx:standard_deviation]", "900x300+240+20") > 0.03

        wait_until(settled, timeout=30, interval=0.4, what=f"the dashboard's picture {name} to settle")
        return path

    def visible(self):
        return bool(self.x.windows_with_role("dashboard", only_visible=True))

    def test_hotkey_route_close_and_tray(self):
        with XSession(NAME, wm=True) as x:
            self.x = x
            log = x.logdir / "fake-backend.requests.jsonl"
            fake = x.spawn(["node", SOURCE_DIR / "tests/fake-backend/server.mjs", "--port", "8756"],
                           name="fake-backend", env={"NIMRA_FAKE_LOG": str(log)})
            fake.wait_for_line(r"listening")
            watcher = x.spawn(["/usr/bin/python3", TRAY_DIR / "fake_watcher.py"], name="watcher")
            wait_until(lambda: "ready" in watcher.stdout(), what="the fake tray watcher")

            shell, self.c = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=40)
            self.assertIn("nimra: hotkeys ready (panel, capture, look, dashboard, kill)", shell.lines("out"))
            self.c.wait_ready("dashboard")

            # Loaded at start, hidden, on the hash it was created with: Overview.
            self.wait_section("Overview", "the hidden dashboard on Overview")
            self.assertFalse(self.visible())
            self.assertEqual(self.c.eval("dashboard", "return location.hash"), "#/dashboard")
            # the user had left it on Memory
            self.assertEqual(self.c.eval("dashboard", """
                [...document.querySelectorAll('.sidebar__item')].find((b) => b.textContent === 'Memory').click();
                return location.hash"""), "#/memory")
            self.wait_section("Memory", "Memory")

            # The hotkey: the shell shows the window, every window's page asks for Overview.
            x.run(["xdotool", "key", "ctrl+alt+d"])
            wid = x.wait_for_window("dashboard")
            self.wait_section("Overview", "Overview after the dashboard hotkey")
            self.assertEqual(self.c.eval("dashboard", "return location.hash"), "#/overview")
            wait_until(lambda: x.active_window() == wid, what="the dashboard to have the focus")
            self.assertGreaterEqual(self.c.request("invokes", command="open_dashboard")["count"], 1)

            # The chat window's "Open in dashboard" goes through the real command with its section.
            self.c.eval("chat", "await window.__NIMRA_IPC__.invoke('open_dashboard', { route: 'tasks' }); return true")
            self.wait_section("Tasks", "Tasks after open_dashboard with the route tasks")
            self.assertEqual(self.c.eval("dashboard", "return location.hash"), "#/tasks")
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelector('.main h1')?.textContent") == "Tasks",
                       what="the Tasks view")
            # A route that names no section shows Overview.
            self.assertTrue(self.c.request("emit", event="nimra://route", payload='"dashboard"')["ok"])
            self.wait_section("Overview", "Overview for the route dashboard")
            self.c.eval("chat", "await window.__NIMRA_IPC__.invoke('open_dashboard', { route: 'skills' }); return true")
            self.wait_section("Skills", "Skills")
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelectorAll('.skill').length") == 3,
                       what="the skills from the backend")

            shot = self.settled_shot(wid, "dashboard-skills.png")
            print(f"screenshot: {shot}")

            # Back to Overview, then closing only hides the window: the page, its section and
            # Overview's 5 s refresh live on.
            self.c.eval("chat", "await window.__NIMRA_IPC__.invoke('open_dashboard', { route: 'overview' }); return true")
            self.wait_section("Overview", "Overview again")
            wait_until(lambda: self.c.try_eval("dashboard", "return document.querySelector('.main h1')?.textContent") == "Nimra",
                       what="the Overview view")
            print(f"screenshot: {self.settled_shot(wid, 'dashboard-overview.png')}")
            x.request_close(wid)
            wait_until(lambda: not self.visible(), what="the dashboard to hide on close")
            self.assertTrue(shell.alive())
            self.assertEqual(self.active_section(), "Overview")
            hidden_at = time.time() * 1000
            wait_until(lambda: sum(1 for r in requests(log)
                                   if r.get("path") == "/dashboard" and r.get("origin") == "app://localhost"
                                   and r.get("time", 0) > hidden_at) >= 2,
                       timeout=15, what="Overview to keep refreshing while hidden")

            # The tray item shows it again on the section it last showed, and restores a
            # minimised window.
            line = wait_until(lambda: next((l for l in watcher.lines() if l.startswith("registered ")), None),
                              what="the tray item's registration")
            service = line.split()[1]
            bus = dbus.SessionBus()
            item = bus.get_object(service, "/StatusNotifierItem")
            menu = bus.get_object(service, str(item.Get("org.kde.StatusNotifierItem", "Menu",
                                                        dbus_interface=dbus.PROPERTIES_IFACE)))
            self.c.eval("dashboard", """
                [...document.querySelectorAll('.sidebar__item')].find((b) => b.textContent === 'Guide').click();
                return true""")
            self.wait_section("Guide", "Guide while hidden")
            menu.Event(dbus.Int32(DASHBOARD_ITEM), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                       dbus_interface=MENU)
            wait_until(self.visible, what="the dashboard from the tray")
            self.assertEqual(self.active_section(), "Guide")

            x.run(["xdotool", "windowminimize", "--sync", str(wid)])
            wait_until(lambda: not self.visible(), what="the dashboard to minimise")
            menu.Event(dbus.Int32(DASHBOARD_ITEM), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                       dbus_interface=MENU)
            wait_until(self.visible, what="the minimised dashboard restored from the tray")
            self.assertEqual(x.window_geometry(wid)["map_state"], "IsViewable")
            self.assertEqual(self.active_section(), "Guide")

            problems = self.c.eval("dashboard", "return document.querySelectorAll('[data-missing-view]').length")
            self.assertEqual(problems, 0)
            self.assertTrue(shell.alive())
            self.assertNotIn("Uncaught", shell.stderr())


if __name__ == "__main__":
    unittest.main()
