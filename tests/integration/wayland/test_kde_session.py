"""The shell in a real, headless KDE Plasma session: KWin with one virtual output, XWayland and
kglobalaccel inside it, the real portal frontend with only KDE's portal behind it, everything as
an unprivileged user. The hotkeys go through the GlobalShortcuts portal into kglobalaccel, which
is asked here to trigger them as a key press does.

What KDE does that no fake does: it binds the shortcuts offered at CreateSession under one
component, and answers Screenshot requests made together."""

import os
import re
import shutil
import time
import unittest
from pathlib import Path

from nimra_harness import wait_until
from test_portals import RECORD
from wayland_harness import (BUS_CONFIG, FRONTEND, OUTPUT, SYSTEM_PORTALS, WaylandSession, monitored, name_owned,
                             screenshot_requests_at_once, session_bus, start_desktop_portals,
                             start_shell_with_its_pages)

BACKEND_SERVICE = Path("/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service")
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.kde"
QT_WAYLAND = Path("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so")


def backend_program():
    for line in BACKEND_SERVICE.read_text().splitlines() if BACKEND_SERVICE.exists() else []:
        if line.startswith("Exec="):
            return line[5:].split()[0]
    return None


def missing_programs():
    tools = [t for t in ("kwin_wayland", "kbuildsycoca5", "Xwayland", "dbus-monitor", "xdotool", "gdbus", "pipewire",
                         "wireplumber") if not shutil.which(t)]
    backend = backend_program()
    return tools + [p for p in (backend or "xdg-desktop-portal-kde", FRONTEND) if not os.access(p, os.X_OK)] + \
        [str(p) for p in (SYSTEM_PORTALS / "kde.portal", QT_WAYLAND) if not p.exists()]


class KdeSession(WaylandSession):
    def _start_compositor(self):
        runtime = self.root / "runtime"
        # KDE's portal saves its pictures in the user's Pictures folder, and fails without one.
        pictures = self.root / "home" / "Pictures"
        pictures.mkdir(exist_ok=True)
        self._own(pictures)
        system = runtime / "system_bus"
        (self.root / "system.conf").write_text(BUS_CONFIG.format(path=system))
        bus = self.spawn(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={self.root / 'system.conf'}"],
                         name="system-bus")
        wait_until(lambda: system.exists() or not bus.alive(), timeout=20, what="the system bus")
        self.env.update({"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={system}", "XDG_CURRENT_DESKTOP": "KDE",
                         "XDG_SESSION_TYPE": "wayland", "KDE_SESSION_VERSION": "5", "KDE_FULL_SESSION": "true"})
        # The installed KWin carries a file capability that a container cannot grant; a copy has none.
        kwin = self.root / "bin" / "kwin_wayland"
        shutil.copy(shutil.which("kwin_wayland"), kwin)
        os.chmod(kwin, 0o755)
        # KWin starts its session's first program with the session's variables: this one writes them down.
        child = self.root / "bin" / "session-child"
        child.write_text(f"#!/bin/sh\nenv > {self.root}/kwin-child.env\nexec sleep 1000000\n")
        os.chmod(child, 0o755)
        self.run(["kbuildsycoca5"], timeout=120)
        compositor = self.spawn([kwin, "--virtual", "--xwayland", "--width", OUTPUT[0], "--height", OUTPUT[1],
                                 "--no-lockscreen", "--socket", "wayland-0", child], name="kwin_wayland")
        envfile = self.root / "kwin-child.env"
        wait_until(lambda: (envfile.exists() and "DISPLAY=" in envfile.read_text()) or not compositor.alive(),
                   timeout=90, what="KWin's session")
        if not compositor.alive():
            raise AssertionError(f"kwin_wayland ended:\n{compositor.stderr()[-3000:]}")
        child_env = dict(line.split("=", 1) for line in envfile.read_text().splitlines() if "=" in line)
        self.env["DISPLAY"] = child_env["DISPLAY"]
        self.env["WAYLAND_DISPLAY"] = child_env.get("WAYLAND_DISPLAY", "wayland-0")
        if child_env.get("XAUTHORITY"):
            self.env["XAUTHORITY"] = child_env["XAUTHORITY"]
        for name in ("org.kde.KWin", "org.kde.kglobalaccel"):
            wait_until(lambda: name_owned(name), timeout=60, what=name)
        self.env["QT_QPA_PLATFORM"] = "wayland"
        self.run(["dbus-update-activation-environment", *(f"{k}={self.env[k]}" for k in (
            "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "KDE_SESSION_VERSION",
            "KDE_FULL_SESSION", "QT_QPA_PLATFORM") if k in self.env)])


class KdeDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        gone = missing_programs()
        if gone:
            raise unittest.SkipTest(f"no KDE Plasma session can run here: missing {', '.join(gone)}")

    def setUp(self):
        self.s = KdeSession("wl-kde").__enter__()
        self.addCleanup(self.s.__exit__, None, None, None)
        self.monitor = start_desktop_portals(
            self.s, ("kde.portal",), backend_program(), BACKEND_NAME, what="KDE's portal backend", backend_timeout=60,
            watched=("org.freedesktop.portal.Screenshot", "org.freedesktop.portal.Request"))
        self.shell, self.control = start_shell_with_its_pages(self.s)
        self.assertTrue(self.control.eval("chat", RECORD))

    @property
    def bus(self):
        if not hasattr(self, "_bus"):
            self._bus = session_bus()
            self.addCleanup(self._bus.close)
        return self._bus

    def components(self):
        out = self.s.run(["gdbus", "call", "--session", "-d", "org.kde.kglobalaccel", "-o", "/kglobalaccel", "-m",
                          "org.kde.KGlobalAccel.allComponents"], check=False).stdout
        return sorted(set(re.findall(r"/component/(\w+)", out)))

    def trigger(self, component, shortcut):
        """As the shortcut's keys do: kglobalaccel tells the portal, which tells the shell."""
        self.bus.get_object("org.kde.kglobalaccel", f"/component/{component}").invokeShortcut(
            shortcut, dbus_interface="org.kde.kglobalaccel.Component")

    def seen(self):
        return self.control.eval("chat", "return window.__seen;")

    def overlay_up(self):
        return self.s.run(["xdotool", "search", "--onlyvisible", "--name", "^Select a region$"],
                          check=False).stdout.split()

    def test_a_look_and_a_capture_together_both_get_their_picture(self):
        # KDE answers two requests made together; the shell still asks for one picture at a
        # time, as other desktops need, and both presses get theirs. The overlay covers the output.
        ours = [c for c in self.components() if "nimra" in c]
        self.assertEqual(len(ours), 1, self.components())
        # The chat out of the way, as when the user works in another program: a look opens the panel.
        self.control.request("window", window="chat", action="hide")
        asked = len(monitored(self.monitor, "Screenshot", "org.freedesktop.portal.Screenshot"))
        self.trigger(ours[0], "look")
        time.sleep(0.03)
        self.trigger(ours[0], "capture")
        looks = lambda: [s for s in self.seen() if s.startswith("look:")]  # noqa: E731
        wait_until(looks, timeout=30, what="the look's broadcast")
        self.assertIn('"error":""', looks()[0])
        self.assertIn("hotkey:capture", self.seen())
        wait_until(self.overlay_up, timeout=30, what="the overlay")
        self.control.wait_ready("overlay", timeout=30)
        geometry = self.s.run(["xdotool", "getwindowgeometry", self.overlay_up()[0]]).stdout
        self.assertIn(f"Geometry: {OUTPUT[0]}x{OUTPUT[1]}", geometry)
        self.assertEqual(screenshot_requests_at_once(self.monitor), 1)
        if len(monitored(self.monitor, "Screenshot", "org.freedesktop.portal.Screenshot")) == asked + 1:
            # One picture for both: the overlay opened as the look was done, and no panel took its keyboard.
            # (With two, the look was done first and the overlay opened over its panel.)
            self.assertFalse(self.control.request("window", window="panel", action="query").get("visible"))
        self.control.eval("overlay", "await window.__NIMRA_IPC__.invoke('cancel_selection'); return true;")
        wait_until(lambda: not self.overlay_up(), timeout=10, what="the overlay to close")
        self.assertTrue(self.shell.alive())


if __name__ == "__main__":
    unittest.main()
