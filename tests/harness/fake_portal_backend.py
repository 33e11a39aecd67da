#!/usr/bin/env python3
"""A desktop's portal backend for tests, behind the real xdg-desktop-portal frontend: it
implements org.freedesktop.impl.portal.GlobalShortcuts, Screenshot and Access, records every
call, and answers as a desktop would. A test drives it through com.nimra.TestPortal on the
same object: Fire(id, pressed) sends Activated or Deactivated for the bound session,
Configure(json) sets how it answers, Calls() gives the record as JSON.

Configure takes {"unbound": [ids the desktop leaves out], "screenshot_response": 0 | 1 | 2,
"picture": path of a PNG to hand out, "picture_at": where to put it (default: a fixed file
next to it, as some desktops do, so the caller must take it away), "picture_form": "file",
"symlink" (picture_at is a link to a copy) or "other_user" (the copy belongs to nobody),
"screenshot_delay" / "bind_delay" / "access_delay": seconds before Screenshot / BindShortcuts /
AccessDialog (the permission dialog the frontend has the desktop show) answer,
"session_binds": true to bind the shortcuts offered in CreateSession's options and answer
BindShortcuts with none (as KDE Plasma 5.27 does)}.

Usage: fake_portal_backend.py <bus name>  (prints "ready" once the name is owned)"""

import json
import os
import pwd
import shutil
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.impl.portal.GlobalShortcuts"
SCREENSHOT = "org.freedesktop.impl.portal.Screenshot"
ACCESS = "org.freedesktop.impl.portal.Access"
TEST = "com.nimra.TestPortal"


def plain(value):
    """dbus values as JSON-able Python ones."""
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (int, dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64)):
        return int(value)
    return str(value)


class Session(dbus.service.Object):
    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.backend = backend
        self.path = path

    @dbus.service.method("org.freedesktop.impl.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.backend.record("Session.Close", path=self.path)
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.impl.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.calls = []
        self.config = {"unbound": [], "screenshot_response": 0, "picture": "", "picture_at": "",
                       "picture_form": "file", "screenshot_delay": 0, "bind_delay": 0, "access_delay": 0, "session_binds": False}
        self.sessions = {}
        self.bound = {}  # session path -> ids

    def record(self, method, **fields):
        self.calls.append({"method": method, "time": time.monotonic(), **fields})

    # -- GlobalShortcuts ----------------------------------------------------------------
    @dbus.service.method(SHORTCUTS, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.record("CreateSession", handle=str(handle), session=str(session_handle), app_id=str(app_id),
                    options=plain(options))
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self)
        if self.config["session_binds"] and "shortcuts" in options:
            self.bound[str(session_handle)] = [str(s[0]) for s in self.grant(options["shortcuts"])]
        return dbus.UInt32(0), dbus.Dictionary({"session_handle": dbus.String(str(session_handle))}, signature="sv")

    @dbus.service.method(SHORTCUTS, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "fail"))
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options, reply, fail):
        self.record("BindShortcuts", session=str(session_handle), shortcuts=plain(shortcuts),
                    parent_window=str(parent_window))
        granted = [] if self.config["session_binds"] else self.grant(shortcuts)
        if not self.config["session_binds"]:
            self.bound[str(session_handle)] = [str(s[0]) for s in granted]
        answer = (dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array(granted, signature="(sa{sv})")},
                                                  signature="sv"))
        def answer_now():
            self.record("BindShortcuts answered")
            reply(*answer)
        self.later(self.config["bind_delay"], answer_now)

    def later(self, seconds, action):
        if not seconds:
            return action()
        GLib.timeout_add(int(float(seconds) * 1000), lambda: action() and False)

    def grant(self, shortcuts):
        granted = []
        for shortcut_id, props in shortcuts:
            if str(shortcut_id) in self.config["unbound"]:
                continue
            trigger = str(props.get("preferred_trigger", ""))
            granted.append(dbus.Struct((shortcut_id, dbus.Dictionary(
                {"description": props.get("description", dbus.String("")),
                 "trigger_description": dbus.String(trigger)}, signature="sv")), signature="sa{sv}"))
        return granted

    @dbus.service.method(SHORTCUTS, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        self.record("ListShortcuts", session=str(session_handle))
        listed = [dbus.Struct((dbus.String(i), dbus.Dictionary({"description": dbus.String(i)}, signature="sv")),
                              signature="sa{sv}") for i in self.bound.get(str(session_handle), [])]
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array(listed, signature="(sa{sv})")},
                                               signature="sv")

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    # -- Screenshot ---------------------------------------------------------------------
    @dbus.service.method(SCREENSHOT, in_signature="ossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "fail"))
    def Screenshot(self, handle, app_id, parent_window, options, reply, fail):
        self.record("Screenshot", app_id=str(app_id), options=plain(options))
        self.later(self.config["screenshot_delay"], lambda: reply(*self.picture()))

    def picture(self):
        """The answer of a Screenshot request, its file put in place as configured."""
        self.record("Screenshot answered")
        code = int(self.config["screenshot_response"])
        if code != 0 or not self.config["picture"]:
            return dbus.UInt32(code or 2), dbus.Dictionary({}, signature="sv")
        fixed = self.config["picture_at"] or self.config["picture"] + ".out.png"
        form = self.config["picture_form"]
        if os.path.lexists(fixed):
            os.remove(fixed)
        if form == "symlink":
            target = fixed + ".target.png"
            shutil.copyfile(self.config["picture"], target)
            os.symlink(target, fixed)
        else:
            shutil.copyfile(self.config["picture"], fixed)
            if form == "other_user":
                nobody = pwd.getpwnam("nobody")
                os.chown(fixed, nobody.pw_uid, nobody.pw_gid)
        return dbus.UInt32(0), dbus.Dictionary({"uri": dbus.String("file://" + fixed)}, signature="sv")

    @dbus.service.method(SCREENSHOT, in_signature="ossa{sv}", out_signature="ua{sv}")
    def PickColor(self, handle, app_id, parent_window, options):
        return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")

    # -- Access: the frontend asks it before it offers Screenshot ---------------------------
    @dbus.service.method(ACCESS, in_signature="osssssa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "fail"))
    def AccessDialog(self, handle, app_id, parent_window, title, subtitle, body, options, reply, fail):
        self.record("AccessDialog", app_id=str(app_id), title=str(title))
        self.later(self.config["access_delay"], lambda: reply(dbus.UInt32(0), dbus.Dictionary({}, signature="sv")))

    # -- properties -----------------------------------------------------------------------
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if prop == "version":
            return dbus.UInt32(1 if interface != SCREENSHOT else 2)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1 if interface != SCREENSHOT else 2)}

    # -- the test's own -------------------------------------------------------------------
    @dbus.service.method(TEST, in_signature="sb", out_signature="b")
    def Fire(self, shortcut_id, pressed):
        stamp = dbus.UInt64(int(time.monotonic() * 1000))
        fired = False
        for session, ids in self.bound.items():
            if str(shortcut_id) in ids:
                signal = self.Activated if pressed else self.Deactivated
                signal(dbus.ObjectPath(session), shortcut_id, stamp, dbus.Dictionary({}, signature="sv"))
                fired = True
        return fired

    @dbus.service.method(TEST, in_signature="s", out_signature="")
    def Configure(self, settings):
        self.config.update(json.loads(str(settings)))

    @dbus.service.method(TEST, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus)
    name = dbus.service.BusName(sys.argv[1], bus, do_not_queue=True)  # noqa: F841 - held while running
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
