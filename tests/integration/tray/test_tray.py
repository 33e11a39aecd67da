"""The tray of the real shell: as a StatusNotifierItem seen through a fake watcher on the
test's private session bus (its properties, its dbusmenu layout, a click on each item), as an
XEmbed icon in real system trays (trayer, tint2), "unavailable" when there is neither, and put
up later when a real panel (xfce4-panel) or a system tray starts after the shell."""

import ctypes
import glob
import json
import os
import re
import shutil
import time
import unittest

import dbus

from nimra_harness import XSession, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
TOOLTIP = "Nimra \u2014 your AI operating layer"
MENU_ROWS = [
    ("standard", "Open Nimra"), ("standard", "Quick ask panel"), ("standard", "Dashboard"),
    ("standard", "Select screen region"), ("standard", "Always-on dot"), ("separator", None),
    ("standard", "STOP Nimra"), ("separator", None), ("standard", "Quit Nimra"),
]


class Shell:
    """The shell in its X session, with helpers to look at its windows."""

    def __init__(self, x, proc):
        self.x, self.proc = x, proc

    def visible(self, role):
        return bool(self.x.windows_with_role(role, only_visible=True))

    def hide(self, role):
        for wid in self.x.windows_with_role(role, only_visible=True):
            self.x.run(["xdotool", "windowunmap", "--sync", str(wid)])
        wait_until(lambda: not self.visible(role), what=f"{role} to be hidden")

    def state(self):
        path = os.path.join(self.x.env["XDG_CONFIG_HOME"], "com.nimra.desktop", "nimra-state.json")
        with open(path, encoding="utf-8") as f:
            return json.load(f)


def tray_selection_owned(display):
    """True once some client owns the XEmbed system tray selection of screen 0."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        return False
    try:
        return xlib.XGetSelectionOwner(dpy, xlib.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
    finally:
        xlib.XCloseDisplay(dpy)


def popup_menu_shown(x, pid):
    """True while one of the shell's windows is a mapped pop-up menu."""
    for wid in x.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "."], check=False).stdout.split():
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in x.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], check=False).stdout:
            return True
    return False


def start(x, env=None):
    proc = x.start_shell(env=env)
    proc.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
    return Shell(x, proc)


class StatusNotifierTrayTest(unittest.TestCase):
    def setUp(self):
        # A short name: the session's runtime folder holds sockets, whose paths are limited.
        self.x = XSession("sni-" + self._testMethodName.split("_")[1], wm=True).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.watcher = self.x.spawn(["/usr/bin/python3", os.path.join(HERE, "fake_watcher.py")], name="watcher")
        wait_until(lambda: "ready" in self.watcher.stdout(), what="the fake watcher")
        self.shell = start(self.x)
        line = wait_until(lambda: next((l for l in self.watcher.lines() if l.startswith("registered ")), None),
                          what="the item's registration")
        _, self.service, self.sender = line.split()
        self.bus = dbus.SessionBus()
        self.item = self.bus.get_object(self.service, "/StatusNotifierItem")
        self.props = self.item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        self.menu = self.bus.get_object(self.service, str(self.props["Menu"]))

    def click(self, item_id):
        self.menu.Event(dbus.Int32(item_id), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                        dbus_interface=MENU)

    def test_properties_and_menu_layout(self):
        self.assertRegex(self.service, rf"^org\.kde\.StatusNotifierItem-{self.shell.proc.pid}-\d+$")
        self.assertEqual(self.bus.get_name_owner(self.service), self.sender)
        self.assertEqual(self.props["Id"], "nimra-tray")
        self.assertEqual(self.props["Status"], "Active")
        self.assertEqual(self.props["Category"], "ApplicationStatus")
        self.assertFalse(self.props["ItemIsMenu"])
        self.assertEqual(str(self.props["Menu"]), "/MenuBar")
        self.assertEqual(self.props["ToolTip"][2], TOOLTIP)
        self.assertNotIn("tray unavailable", self.shell.proc.stderr())
        icons = self.props["IconPixmap"]
        self.assertGreater(len(icons), 0, "the tray shows the application's window icon")
        for width, height, pixels in icons:
            self.assertEqual(len(pixels), width * height * 4)
            self.assertTrue(any(pixels[0::4]), "ARGB pixels with some opaque alpha")

        revision, (root, root_props, children) = self.menu.GetLayout(0, -1, [], dbus_interface=MENU)
        self.assertEqual(root, 0)
        self.assertEqual(root_props["children-display"], "submenu")
        rows = []
        for child in children:
            item_id, props, grandchildren = child
            self.assertEqual(list(grandchildren), [])
            self.assertTrue(props["enabled"])
            self.assertTrue(props["visible"])
            self.assertNotIn("toggle-type", props)  # plain items, no check marks
            rows.append((str(props["type"]), str(props["label"]) if "label" in props else None))
        self.assertEqual(rows, MENU_ROWS)
        menu_props = self.menu.GetAll(MENU, dbus_interface=dbus.PROPERTIES_IFACE)
        self.assertEqual(menu_props["Version"], 3)

    def test_activate_and_each_item(self):
        s = self.shell
        wait_until(lambda: s.visible("chat"), what="chat at start")
        s.hide("chat")
        self.item.Activate(dbus.Int32(10), dbus.Int32(10), dbus_interface=ITEM)  # the left click
        wait_until(lambda: s.visible("chat"), what="chat after a left click")

        s.hide("chat")
        self.click(1)  # Open Nimra
        wait_until(lambda: s.visible("chat"), what="chat from the menu")

        self.click(2)  # Quick ask panel
        wait_until(lambda: s.visible("panel"), what="the quick-ask panel")
        s.hide("panel")

        self.click(3)  # Dashboard
        wait_until(lambda: s.visible("dashboard"), what="the dashboard")

        s.hide("panel")
        self.click(4)  # Select screen region: the panel, then the overlay over the desktop
        wait_until(lambda: s.visible("panel"), what="the panel before the overlay")

        overlay = wait_until(lambda: self.x.run(["xdotool", "search", "--onlyvisible", "--name", "^Select a region$"],
                                                check=False).stdout.split(), what="the selection overlay")
        self.assertEqual(len(overlay), 1)

        self.click(5)  # Always-on dot: no state file counts as off, so it turns on
        wait_until(lambda: s.visible("dot"), what="the dot switched on")
        self.assertTrue(s.state()["dot_enabled"])
        self.click(5)
        wait_until(lambda: not s.visible("dot"), what="the dot switched off")
        self.assertFalse(s.state()["dot_enabled"])

        self.click(6)  # a separator: nothing
        self.click(7)  # STOP Nimra: a broadcast only, everything keeps running
        time.sleep(0.3)
        self.assertTrue(s.proc.alive())
        self.assertTrue(s.visible("chat"))
        with self.assertRaises(dbus.exceptions.DBusException):
            self.click(42)

        self.click(9)  # Quit Nimra
        self.assertEqual(s.proc.wait(timeout=15), 0)

    def test_a_restarted_watcher_gets_the_item_again(self):
        # A panel that restarts brings a new watcher, which knows nothing of the items.
        self.watcher.stop()
        again = self.x.spawn(["/usr/bin/python3", os.path.join(HERE, "fake_watcher.py")], name="watcher2")
        line = wait_until(lambda: next((l for l in again.lines() if l.startswith("registered ")), None),
                          what="the item's registration with the new watcher")
        self.assertEqual(line.split()[1], self.service)

    def test_context_menu_request_pops_up_the_menu(self):
        s = self.shell
        s.hide("chat")
        self.item.ContextMenu(dbus.Int32(300), dbus.Int32(200), dbus_interface=ITEM)
        wait_until(lambda: popup_menu_shown(self.x, s.proc.pid), what="the pop-up menu")
        self.assertFalse(s.visible("chat"), "showing the menu does nothing else")
        self.x.run(["xdotool", "key", "Down", "Return"])  # the first item: Open Nimra
        wait_until(lambda: s.visible("chat"), what="chat chosen from the pop-up menu")


class TrayFallbackTest(unittest.TestCase):
    def test_no_host_and_no_system_tray_is_unavailable(self):
        for with_watcher, cause in [
            (False, "no StatusNotifierWatcher on the session bus"),
            (True, "no status notifier host is registered with the StatusNotifierWatcher"),
        ]:
            with self.subTest(with_watcher=with_watcher), XSession("tray-none") as x:
                if with_watcher:
                    watcher = x.spawn(["/usr/bin/python3", os.path.join(HERE, "fake_watcher.py"), "--no-host"],
                                      name="watcher")
                    wait_until(lambda: "ready" in watcher.stdout(), what="the fake watcher")
                shell = start(x)
                self.assertIn(f"nimra: tray unavailable: {cause}, and no XEmbed system tray is running",
                              shell.proc.lines("err"))
                shell.proc.wait_for_line(r"^nimra: hotkeys ready")  # start-up went on

    def test_xembed_tray_icon_in_a_system_tray(self):
        for tray in XEMBED_TRAYS:
            with self.subTest(tray=tray), XSession(f"tray-{tray}", wm=True) as x:
                start_xembed_tray(x, tray)
                shell = start(x)
                self.assertNotIn("tray unavailable", shell.proc.stderr())
                cx, cy = wait_until(lambda: docked_icon_centre(x), what=f"the icon docked in {tray}")
                wait_until(lambda: shell.visible("chat"), what="chat at start")
                shell.hide("chat")
                x.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"])
                wait_until(lambda: shell.visible("chat"), what="chat after a left click on the icon")
                x.run(["xdotool", "mousemove", str(cx), str(cy), "click", "3"])
                wait_until(lambda: popup_menu_shown(x, shell.proc.pid), what="the menu on a right click")
                x.run(["xdotool", "key", "Up", "Return"])  # the last item: Quit Nimra
                self.assertEqual(shell.proc.wait(timeout=15), 0)
                # Docking raised no toolkit complaint (a critical or a warning) at any point.
                self.assertNotRegex(shell.proc.stderr(), r"(Gdk|Gtk|GLib(-GObject)?)-(CRITICAL|WARNING)")


XEMBED_TRAYS = ["trayer", "tint2"]


def start_xembed_tray(x, tray):
    if tray == "trayer":
        argv = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"]
    else:
        argv = ["tint2"]  # its stock configuration (panel at the bottom, with a system tray)
    proc = x.spawn(argv, name=tray)
    wait_until(lambda: tray_selection_owned(x.display), timeout=20, what=f"{tray} to own the system tray")
    return proc


def docked_icon_centre(x):
    """The centre of the shell's XEmbed icon once its tray shows it: the one window titled
    "Nimra" that is an embedded client (it carries _XEMBED_INFO) and is viewable."""
    for wid in x.run(["xdotool", "search", "--name", "^Nimra$"], check=False).stdout.split():
        if "_XEMBED_INFO(" not in x.run(["xprop", "-id", wid, "_XEMBED_INFO"], check=False).stdout:
            continue
        info = x.run(["xwininfo", "-id", wid], check=False).stdout
        if "IsViewable" not in info:
            continue
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))  # noqa: E731
        time.sleep(0.5)  # the tray maps the icon once it has embedded it
        return (get("Absolute upper-left X") + get("Width") // 2, get("Absolute upper-left Y") + get("Height") // 2)
    return None


XFCONFD = next(iter(glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd")), "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd")
READY_LINE = re.compile(r"^nimra: tray ready: ")


class LateTrayTest(unittest.TestCase):
    """At login the shell and the panel start together; when the shell comes first it finds no
    tray, says so, and puts the icon up as soon as the panel is there."""

    def start_without_tray(self, x):
        shell = start(x)
        self.assertIn("nimra: tray unavailable: no StatusNotifierWatcher on the session bus, and no XEmbed system "
                      "tray is running", shell.proc.lines("err"))
        time.sleep(3)  # the panel comes a few seconds later
        self.assertFalse([line for line in shell.proc.lines() if READY_LINE.match(line)])
        return shell

    def test_a_panel_started_later_shows_the_icon_and_its_menu(self):
        with XSession("tray-late-sni", wm=True) as x:
            shell = self.start_without_tray(x)
            # xfce4-panel with one system tray (it is the status notifier watcher and host),
            # its settings daemon started here rather than activated by the bus.
            channel = os.path.join(x.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
            os.makedirs(channel, exist_ok=True)
            shutil.copy(os.path.join(HERE, "xfce4-panel.xml"), channel)
            x.spawn([XFCONFD], name="xfconfd")
            bus = dbus.SessionBus()
            wait_until(lambda: bus.name_has_owner("org.xfce.Xfconf"), what="xfconfd")
            x.spawn(["xfce4-panel", "--disable-wm-check"], name="xfce4-panel")

            shell.proc.wait_for_line(r"^nimra: tray ready: a status notifier host has appeared$", timeout=30)
            watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
            items = wait_until(lambda: [str(i) for i in watcher.Get(
                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", dbus_interface=dbus.PROPERTIES_IFACE)
                if f"org.kde.StatusNotifierItem-{shell.proc.pid}-" in str(i)], what="the item in the panel's list")
            self.assertEqual(len(items), 1, items)
            service = re.search(r"org\.kde\.StatusNotifierItem-\d+-\d+", items[0]).group(0)

            # The menu the panel shows, through the item's own menu object.
            item = bus.get_object(service, "/StatusNotifierItem")
            menu = bus.get_object(service, str(item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)))
            _, (_, _, children) = menu.GetLayout(0, -1, [], dbus_interface=MENU)
            self.assertEqual([str(props.get("label", "")) for _, props, _ in children][:5],
                             [label for _, label in MENU_ROWS[:5]])
            wait_until(lambda: shell.visible("chat"), what="chat at start")
            shell.hide("chat")
            menu.Event(dbus.Int32(1), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
            wait_until(lambda: shell.visible("chat"), what="chat from the menu's Open Nimra")
            menu.Event(dbus.Int32(3), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
            wait_until(lambda: shell.visible("dashboard"), what="the dashboard from the menu")

            ready = [line for line in shell.proc.lines() if READY_LINE.match(line)]
            self.assertEqual(ready, ["nimra: tray ready: a status notifier host has appeared"])
            self.assertNotRegex(shell.proc.stderr(), r"(Gdk|Gtk)-CRITICAL")

    def test_a_system_tray_started_later_docks_the_icon(self):
        for tray in XEMBED_TRAYS:
            with self.subTest(tray=tray), XSession(f"tray-late-{tray}", wm=True) as x:
                shell = self.start_without_tray(x)
                start_xembed_tray(x, tray)
                shell.proc.wait_for_line(r"^nimra: tray ready: a system tray has appeared$", timeout=30)
                cx, cy = wait_until(lambda: docked_icon_centre(x), what=f"the icon docked in {tray}")
                wait_until(lambda: shell.visible("chat"), what="chat at start")
                shell.hide("chat")
                x.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"])
                wait_until(lambda: shell.visible("chat"), what="chat after a left click on the icon")
                self.assertEqual(len([line for line in shell.proc.lines() if READY_LINE.match(line)]), 1)
                self.assertNotRegex(shell.proc.stderr(), r"(Gdk|Gtk)-CRITICAL")


if __name__ == "__main__":
    unittest.main()
