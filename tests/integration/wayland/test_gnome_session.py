"""The shell in a real, headless GNOME session: gnome-shell with one virtual monitor and XWayland,
the real portal frontend with only GNOME's portals behind it, keys pressed through mutter's own
remote-desktop interface, everything as an unprivileged user. GNOME 43 has no global-shortcut
portal, so the hotkeys are the X11 grab's, heard while a Nimra window has the focus.

What GNOME does that no fake does: the frontend's permission dialog takes the keyboard while
the capture keys are still down, so the grab never hears their release; and the desktop takes
one screenshot per caller at a time."""

import os
import re
import shutil
import time
import unittest

from nimra_harness import wait_until
from test_portals import RECORD
from wayland_harness import (BUS_CONFIG, FRONTEND, OUTPUT, SYSTEM_PORTALS, WaylandSession, monitored, name_owned,
                             screenshot_requests_at_once, session_bus, start_desktop_portals,
                             start_shell_with_its_pages)

GNOME_PORTALS = ("gnome.portal", "gnome-shell.portal", "gtk.portal")
BACKEND = "/usr/libexec/xdg-desktop-portal-gnome"
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.gnome"
# Linux input codes, as mutter's remote-desktop interface takes them.
KEY = {"Escape": 1, "Tab": 15, "Return": 28, "Ctrl": 29, "Shift": 42, "Alt": 56, "S": 31, "L": 38, "RightShift": 54}
CAPTURE, LOOK = ("Ctrl", "Shift", "S"), ("Ctrl", "Alt", "L")
KILL = ("Ctrl", "Shift", "Escape")


def within(predicate, timeout):
    """The predicate's value once it holds, or None after `timeout` seconds."""
    try:
        return wait_until(predicate, timeout=timeout, what="")
    except TimeoutError:
        return None


def missing_programs():
    tools = [t for t in ("gnome-shell", "Xwayland", "dbus-monitor", "xdotool", "pipewire", "wireplumber")
             if not shutil.which(t)]
    return tools + [p for p in (BACKEND, FRONTEND) if not os.access(p, os.X_OK)] + \
        [str(SYSTEM_PORTALS / "gnome.portal")] * (not (SYSTEM_PORTALS / "gnome.portal").exists())


class GnomeSession(WaylandSession):
    def _start_compositor(self):
        runtime = self.root / "runtime"
        # gnome-shell asks the system bus for the machine's state: a private one stands in.
        system = runtime / "system_bus"
        (self.root / "system.conf").write_text(BUS_CONFIG.format(path=system))
        bus = self.spawn(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={self.root / 'system.conf'}"],
                         name="system-bus")
        wait_until(lambda: system.exists() or not bus.alive(), timeout=20, what="the system bus")
        self.env.update({"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={system}", "XDG_CURRENT_DESKTOP": "GNOME",
                         "XDG_SESSION_TYPE": "wayland"})
        shell = self.spawn(["gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                            f"{OUTPUT[0]}x{OUTPUT[1]}"], name="gnome-shell")

        def said(pattern):
            for line in shell.lines("err") + shell.lines("out"):
                found = re.search(pattern, line)
                if found:
                    return found.group(1)
            if not shell.alive():
                raise AssertionError(f"gnome-shell ended:\n{shell.stderr()[-3000:]}")
            return None

        self.env["DISPLAY"] = wait_until(lambda: said(r"Using public X11 display (:\d+)"), timeout=90,
                                         what="gnome-shell's X display")
        self.env["WAYLAND_DISPLAY"] = wait_until(lambda: said(r"Using Wayland display name '([^']+)'"), timeout=20,
                                                 what="gnome-shell's Wayland display")
        auth = wait_until(lambda: sorted(runtime.glob(".mutter-Xwaylandauth.*")), timeout=20,
                          what="mutter's X authority")
        self.env["XAUTHORITY"] = str(auth[0])
        for name in ("org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast", "org.gnome.Shell.Screenshot"):
            wait_until(lambda: name_owned(name), timeout=60, what=name)
        # What the bus starts (the permission store) lives in the same session.
        self.run(["dbus-update-activation-environment", *(f"{k}={self.env[k]}" for k in (
            "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"))])


class GnomeDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        gone = missing_programs()
        if gone:
            raise unittest.SkipTest(f"no GNOME session can run here: missing {', '.join(gone)}")

    def setUp(self):
        self.s = GnomeSession("wl-gnome").__enter__()
        self.addCleanup(self.s.__exit__, None, None, None)
        self.monitor = start_desktop_portals(
            self.s, GNOME_PORTALS, BACKEND, BACKEND_NAME, what="GNOME's portal backend",
            watched=("org.freedesktop.impl.portal.Access", "org.freedesktop.portal.Screenshot",
                     "org.freedesktop.portal.Request"))
        self._input()
        # gnome-shell starts in the overview; a user leaves it with Escape.
        shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
        for _ in range(3):
            if not shell.Get("org.gnome.Shell", "OverviewActive", dbus_interface="org.freedesktop.DBus.Properties"):
                break
            self.chord(("Escape",))
            time.sleep(1.0)
        self.shell, self.control = start_shell_with_its_pages(self.s)
        self.assertTrue(self.control.eval("chat", RECORD))

    def _input(self):
        import dbus
        self.bus = session_bus()
        self.addCleanup(self.bus.close)
        desktop = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
                                 "org.gnome.Mutter.RemoteDesktop")
        path = desktop.CreateSession()
        session = self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path)
        self.rd = dbus.Interface(session, "org.gnome.Mutter.RemoteDesktop.Session")
        sid = session.Get("org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
                          dbus_interface="org.freedesktop.DBus.Properties")
        cast = dbus.Interface(self.bus.get_object("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast"),
                              "org.gnome.Mutter.ScreenCast")
        cast_session = dbus.Interface(self.bus.get_object("org.gnome.Mutter.ScreenCast",
                                                          cast.CreateSession({"remote-desktop-session-id": sid})),
                                      "org.gnome.Mutter.ScreenCast.Session")
        self.stream = cast_session.RecordMonitor("", {})
        self.rd.Start()
        time.sleep(0.5)
        # The first key of an input session is lost.
        self.key("RightShift", True)
        self.key("RightShift", False)
        time.sleep(0.2)

    def key(self, name, down):
        import dbus
        self.rd.NotifyKeyboardKeycode(dbus.UInt32(KEY[name]), dbus.Boolean(down))

    def chord(self, names, hold_ms=80):
        for name in names:
            self.key(name, True)
            time.sleep(0.01)
        time.sleep(hold_ms / 1000)
        for name in reversed(names):
            self.key(name, False)
            time.sleep(0.01)

    def click(self, x, y):
        import dbus
        self.rd.NotifyPointerMotionAbsolute(self.stream, dbus.Double(x), dbus.Double(y))
        time.sleep(0.1)
        self.rd.NotifyPointerButton(dbus.Int32(272), dbus.Boolean(True))
        self.rd.NotifyPointerButton(dbus.Int32(272), dbus.Boolean(False))

    def window(self, label, action):
        return self.control.request("window", window=label, action=action)

    def focus_chat(self):
        """Where a GNOME 43 user's hotkeys are heard: a Nimra window has the focus."""
        for label in ("panel", "dashboard"):
            self.window(label, "hide")
        self.window("chat", "show")
        self.window("chat", "focus")
        if not within(lambda: self.window("chat", "query").get("focused"), 2):
            q = self.window("chat", "query")
            self.click(q.get("x", 0) + q.get("width", 0) // 2, q.get("y", 0) + 8)
            wait_until(lambda: self.window("chat", "query").get("focused"), timeout=5, what="the chat window's focus")
        time.sleep(0.2)

    def seen(self):
        return self.control.eval("chat", "return window.__seen;")

    def overlay_up(self):
        return self.s.run(["xdotool", "search", "--onlyvisible", "--name", "^Select a region$"],
                          check=False).stdout.split()

    def close_overlay(self):
        wait_until(self.overlay_up, timeout=20, what="the overlay")
        self.control.wait_ready("overlay", timeout=30)
        self.chord(("Escape",))
        if not within(lambda: not self.overlay_up(), 4):
            self.control.eval("overlay", "await window.__NIMRA_IPC__.invoke('cancel_selection'); return true;")
            wait_until(lambda: not self.overlay_up(), timeout=10, what="the overlay to close")

    def test_every_capture_press_is_heard_and_pictures_go_one_at_a_time(self):
        # The first capture: GNOME's frontend asks the user, and its dialog takes the keyboard
        # while the keys are still down. Allowed, the overlay opens.
        self.focus_chat()
        self.chord(CAPTURE)
        wait_until(lambda: monitored(self.monitor, "AccessDialog", "org.freedesktop.impl.portal.Access"), timeout=10,
                   what="the permission dialog")
        time.sleep(2.5)  # up and holding the keyboard: Tab goes from Deny to Allow
        self.chord(("Tab",), 40)
        time.sleep(0.3)
        self.chord(("Return",), 40)
        self.close_overlay()
        self.assertEqual(self.seen().count("hotkey:capture"), 1)

        # The next press is heard at once, though the grab never heard the first one's release.
        # The overlay maps past the window manager (no map animation, over the top bar, over the
        # whole output) and has the keyboard itself: a real Escape closes it, and the focus is
        # where it was.
        self.focus_chat()
        self.chord(CAPTURE)
        wait_until(lambda: self.seen().count("hotkey:capture") == 2, timeout=5, what="the next press")
        overlay = wait_until(self.overlay_up, timeout=20, what="the overlay")[0]
        info = self.s.run(["xwininfo", "-id", overlay]).stdout
        self.assertIn("Override Redirect State: yes", info)
        self.assertEqual([int(re.search(rf"{key}:\s+(-?\d+)", info).group(1)) for key in
                          ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")], [0, 0, *OUTPUT])
        self.control.wait_ready("overlay", timeout=30)
        time.sleep(0.3)
        # Its grab takes every key, the shell's hotkeys as well: those are still the shell's,
        # not keys of the overlay's page (the kill's Escape does not close it).
        kills = self.seen().count("hotkey:kill")
        self.chord(KILL)
        wait_until(lambda: self.seen().count("hotkey:kill") == kills + 1, timeout=5, what="the kill hotkey over the overlay")
        time.sleep(0.5)
        self.assertTrue(self.overlay_up())
        self.assertEqual(self.seen().count("hotkey:kill"), kills + 1)
        self.chord(("Escape",))
        wait_until(lambda: not self.overlay_up(), timeout=4, what="Escape to close the overlay")
        wait_until(lambda: self.window("chat", "query").get("focused"), timeout=3, what="the chat window's focus back")
        # And an Escape the moment it maps, before its page listens.
        self.chord(CAPTURE)
        wait_until(self.overlay_up, timeout=20, interval=0.005, what="the overlay")
        self.chord(("Escape",), 20)
        wait_until(lambda: not self.overlay_up(), timeout=4, what="an early Escape to close the overlay")

        # A look and a capture 30 ms apart: the desktop is asked for one picture at a time (it
        # would answer only one of two), the overlay opens and the look has its picture.
        self.focus_chat()
        asked = len(monitored(self.monitor, "Screenshot", "org.freedesktop.portal.Screenshot"))
        self.chord(LOOK, 40)
        time.sleep(0.03)
        self.chord(CAPTURE, 40)
        looks = lambda: [s for s in self.seen() if s.startswith("look:")]  # noqa: E731
        wait_until(looks, timeout=20, what="the look's broadcast")
        self.assertIn('"error":""', looks()[0])
        # The look was done as the overlay opened: the selection keeps the keyboard, and its Escape closes it.
        wait_until(self.overlay_up, timeout=20, what="the overlay")
        self.control.wait_ready("overlay", timeout=30)
        time.sleep(0.3)
        self.chord(("Escape",))
        wait_until(lambda: not self.overlay_up(), timeout=4, what="Escape to close the overlay")
        if len(monitored(self.monitor, "Screenshot", "org.freedesktop.portal.Screenshot")) == asked + 1:
            # One picture for both: the overlay opened as the look was done, and no panel took its keyboard.
            # (With two, the look was done first and the overlay opened over its panel.)
            self.assertFalse(self.window("panel", "query").get("visible"))
        self.assertEqual(screenshot_requests_at_once(self.monitor), 1)
        self.assertTrue(self.shell.alive())


if __name__ == "__main__":
    unittest.main()
