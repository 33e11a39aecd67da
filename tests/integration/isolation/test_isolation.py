"""A test's session holds only what the test starts: its bus activates nothing the machine has
installed, and its X session has no window manager, compositor or input method of the
machine's. These hold on any machine, with a notification daemon, portals or an input method
installed or not."""

import ctypes
import os
import time
import unittest
from pathlib import Path

import dbus

from nimra_harness import XSession, wait_until


def selection_owner(display, name):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open {display}")
    try:
        return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, name.encode(), 0))
    finally:
        x11.XCloseDisplay(dpy)


def activated_by_this_bus():
    """Processes the test's bus started by activation (they carry its address as their starter's)."""
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"].encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            environ = Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
            name = Path(f"/proc/{entry}/comm").read_text().strip()
        except OSError:
            continue
        if b"DBUS_STARTER_ADDRESS=" + address in environ:
            found.append(name)
    return found


def environment_of(pid):
    pairs = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return dict(p.decode(errors="replace").split("=", 1) for p in pairs if b"=" in p)


class IsolationTest(unittest.TestCase):
    def test_the_bus_offers_no_installed_service(self):
        bus = dbus.SessionBus()
        self.assertEqual([str(n) for n in bus.list_activatable_names()], ["org.freedesktop.DBus"])
        with self.assertRaises(dbus.exceptions.DBusException) as refused:
            bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "StartServiceByName", "su", ("org.freedesktop.Notifications", 0))
        self.assertEqual(refused.exception.get_dbus_name(), "org.freedesktop.DBus.Error.ServiceUnknown")

    def test_the_shell_meets_nothing_the_test_did_not_start(self):
        with XSession("isolation") as x:
            shell, control = x.start_test_shell(env={})
            shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=40)
            for label in ("chat", "dot", "panel", "dashboard"):
                control.wait_ready(label)
            # WebKit's sandbox and GTK ask the bus for the portals and the accessibility bus as
            # the pages load; give them time to have asked.
            time.sleep(2)
            self.assertEqual(activated_by_this_bus(), [])
            self.assertEqual(selection_owner(x.display, "_NET_WM_CM_S0"), 0, "a compositor runs")
            self.assertNotIn("_NET_SUPPORTING_WM_CHECK(WINDOW)", x.run(["xprop", "-root"]).stdout,
                             "a window manager runs")
            env = environment_of(shell.pid)
            self.assertEqual(env.get("GTK_IM_MODULE"), "gtk-im-context-simple")
            for inherited in ("XMODIFIERS", "QT_IM_MODULE", "GTK_MODULES", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
                self.assertNotIn(inherited, env)
            # The page still works without any of it.
            self.assertEqual(control.eval("chat", "return document.readyState;"), "complete")

    def test_a_desktop_environment_around_the_tests_does_not_leak_in(self):
        saved = dict(os.environ)
        os.environ.update({"XMODIFIERS": "@im=ibus", "GTK_IM_MODULE": "ibus", "GTK_MODULES": "canberra-gtk-module",
                           "QT_IM_MODULE": "ibus", "WAYLAND_DISPLAY": "wayland-0", "XDG_CURRENT_DESKTOP": "GNOME"})
        try:
            with XSession("isolation-env") as x:
                probe = x.spawn(["sh", "-c", "env; echo done"], name="env")
                wait_until(lambda: "done" in probe.stdout(), what="the environment probe")
                seen = dict(line.split("=", 1) for line in probe.stdout().splitlines() if "=" in line)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.assertEqual(seen.get("GTK_IM_MODULE"), "gtk-im-context-simple")
        for name in ("XMODIFIERS", "GTK_MODULES", "QT_IM_MODULE", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"):
            self.assertNotIn(name, seen)


if __name__ == "__main__":
    unittest.main()
