"""Desktop portals for the shell's Wayland-session tests: the real xdg-desktop-portal frontend
on the test's private session bus, with backends chosen by .portal files of the test's own,
and fake_portal_backend.py as the desktop's implementation where a test needs one."""

import json
import os
import subprocess
import sys
from pathlib import Path

import dbus
import dbus.bus

from nimra_harness import wait_until

FRONTEND = "/usr/libexec/xdg-desktop-portal"
SYSTEM_PORTALS = Path("/usr/share/xdg-desktop-portal/portals")
BACKEND_SCRIPT = Path(__file__).with_name("fake_portal_backend.py")
FAKE_NAME = "org.freedesktop.impl.portal.desktop.nimratest"
DESKTOP = "nimratest"


def portal_file(folder: Path, name: str, bus_name: str, interfaces, use_in):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.portal").write_text(
        "[portal]\n"
        f"DBusName={bus_name}\n"
        f"Interfaces={';'.join(interfaces)};\n"
        f"UseIn={use_in}\n")


def session_bus():
    """A connection of its own to the session bus the tests use now (dbus-python would keep
    handing out its first one)."""
    return dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])


def name_owned(name: str) -> bool:
    try:
        bus = session_bus()
        try:
            return bool(bus.name_has_owner(name))
        finally:
            bus.close()
    except dbus.DBusException:
        return False


def portal_interfaces():
    """The interfaces the frontend offers now, as introspection shows them."""
    bus = session_bus()
    obj = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    xml = obj.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable")
    return {line.split('"')[1] for line in xml.splitlines() if "<interface name=" in line}


def monitored(monitor, member, interface):
    """The calls of `member` on `interface` that a running dbus-monitor has printed."""
    return [line for line in monitor.lines("out") if f"member={member}" in line and f"interface={interface};" in line]


def screenshot_requests_at_once(monitor):
    """The most Screenshot requests a portal frontend had at once, by their answers, as a
    running dbus-monitor has printed them."""
    most = waiting = 0
    for line in monitor.lines("out"):
        if "interface=org.freedesktop.portal.Screenshot; member=Screenshot" in line:
            waiting += 1
            most = max(most, waiting)
        elif "interface=org.freedesktop.portal.Request; member=Response" in line:
            waiting = max(waiting - 1, 0)  # the answers of other requests (binding the shortcuts) too
    return most


class FakeDesktop:
    """The fake backend's test interface."""

    def __init__(self):
        self.bus = session_bus()
        self.obj = self.bus.get_object(FAKE_NAME, "/org/freedesktop/portal/desktop")

    def fire(self, shortcut_id: str, pressed: bool) -> bool:
        return bool(self.obj.Fire(shortcut_id, pressed, dbus_interface="com.nimra.TestPortal"))

    def configure(self, **settings):
        self.obj.Configure(json.dumps(settings), dbus_interface="com.nimra.TestPortal")

    def calls(self, method=None):
        calls = json.loads(str(self.obj.Calls(dbus_interface="com.nimra.TestPortal")))
        return [c for c in calls if method is None or c["method"] == method]


def start_portals(session, interfaces=("org.freedesktop.impl.portal.GlobalShortcuts",
                                       "org.freedesktop.impl.portal.Screenshot",
                                       "org.freedesktop.impl.portal.Access"),
                  extra_portals=(), env=None):
    """Starts the fake backend (when `interfaces` is not empty) and the frontend, as processes of
    `session` (an XSession or anything with spawn()), and waits until the frontend owns its
    name. `extra_portals` are (name, bus name, interfaces) of real backends. Answers a
    FakeDesktop, or None without the fake backend."""
    folder = Path(session.root) / "portals"
    folder.mkdir(parents=True, exist_ok=True)
    fake = None
    if interfaces:
        portal_file(folder, "nimratest", FAKE_NAME, interfaces, DESKTOP)
        # A session of another user runs its own copy: it may not enter the folder of the clone.
        script = getattr(session, "portal_backend_script", BACKEND_SCRIPT)
        backend = session.spawn([sys.executable, script, FAKE_NAME], name="fake-portal", env=env)
        backend.wait_for_line(r"^ready$", timeout=20)
        fake = FakeDesktop()
    for name, bus_name, ifaces in extra_portals:
        portal_file(folder, name, bus_name, ifaces, DESKTOP)
    frontend_env = {"XDG_DESKTOP_PORTAL_DIR": str(folder), "XDG_CURRENT_DESKTOP": DESKTOP, **(env or {})}
    frontend = session.spawn([FRONTEND, "--replace", "--verbose"], name="xdg-desktop-portal", env=frontend_env)
    wait_until(lambda: name_owned("org.freedesktop.portal.Desktop") or not frontend.alive(), timeout=30,
               what="the portal frontend")
    if not frontend.alive():
        raise AssertionError(f"the portal frontend ended:\n{frontend.stderr()}")
    return fake


# -- a real headless Wayland session ---------------------------------------------------------

import pwd  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import tempfile  # noqa: E402

from nimra_harness import ARTIFACTS, NIMRA_TEST_BIN, SOURCE_DIR, Control, Proc, stop_all  # noqa: E402

# The compositor refuses to run as root; everything of the session runs as this user.
def start_desktop_portals(session, portals, backend, backend_name, watched, what, backend_timeout=30):
    """A real desktop's portals as its users have them: the frontend with only that desktop's
    .portal files (those of `portals` the system has), its own `backend` program, which owns
    `backend_name` once it is up, and a dbus-monitor of the `watched` interfaces, answered."""
    folder = session.root / "portals"
    folder.mkdir()
    for name in portals:
        if (SYSTEM_PORTALS / name).exists():
            shutil.copy(SYSTEM_PORTALS / name, folder / name)
    monitor = session.spawn(["dbus-monitor", "--session", *(f"interface='{i}'" for i in watched)], name="dbus-monitor")
    session.spawn([backend], name=Path(backend).name)
    wait_until(lambda: name_owned(backend_name), timeout=backend_timeout, what=what)
    session.spawn([FRONTEND, "--replace"], name="xdg-desktop-portal", env={"XDG_DESKTOP_PORTAL_DIR": str(folder)})
    wait_until(lambda: name_owned("org.freedesktop.portal.Desktop"), timeout=30, what="the portal frontend")
    return monitor


def start_shell_with_its_pages(session):
    """The test variant of the shell in a desktop's session, once it is ready and its four
    pages are: answers (process, Control)."""
    shell, control = session.start_test_shell()
    shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=90)
    for label in ("chat", "dot", "panel", "dashboard"):
        control.wait_ready(label, timeout=60)
    return shell, control


USER = "nobody"
OUTPUT = (1280, 720)
BACKGROUND = (0x20, 0x40, 0x60)

SWAY_CONFIG = """output HEADLESS-1 resolution {w}x{h} bg #{bg} solid_color
xwayland enable
default_border none
default_floating_border none
exec sh -c 'echo "$DISPLAY" > {root}/xdisplay'
"""

# Lets the test (root) talk to the session's bus too.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <listen>unix:path={path}</listen>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
"""


class WaylandSession:
    """sway headless with XWayland, a session bus, PipeWire and the portals, all as an
    unprivileged user, in a temporary root. Use as a context manager; every process it started
    is stopped on the way out, also when the test fails."""

    def __init__(self, name: str):
        self.name = name
        self.procs: list[Proc] = []
        self._controls: list[Control] = []
        self.user = pwd.getpwnam(USER)
        self.root = Path(tempfile.mkdtemp(prefix=f"nimra-wl-{name[:12]}-"))
        self.logdir = ARTIFACTS / name
        shutil.rmtree(self.logdir, ignore_errors=True)
        self.logdir.mkdir(parents=True, exist_ok=True)
        os.chmod(self.logdir, 0o777)
        self.env = None

    def _own(self, path: Path):
        os.chown(path, self.user.pw_uid, self.user.pw_gid)

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self._prepare()
        self._start_compositor()
        self.spawn(["pipewire"], name="pipewire")
        wait_until(lambda: (self.root / "runtime" / "pipewire-0").exists(), timeout=20, what="pipewire")
        self.spawn(["wireplumber"], name="wireplumber")

    def _prepare(self):
        """The session's folders, programs and bus."""
        os.chmod(self.root, 0o755)
        self._own(self.root)
        home, runtime = self.root / "home", self.root / "runtime"
        for path in (home, home / ".config", home / ".local/share", home / ".cache", runtime):
            path.mkdir(parents=True, exist_ok=True)
            self._own(path)
        os.chmod(runtime, 0o700)
        self._copy_programs()
        bus_path = runtime / "bus"
        (self.root / "bus.conf").write_text(BUS_CONFIG.format(path=bus_path))
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": str(home), "USER": USER, "LC_ALL": "C.UTF-8",
            "XDG_RUNTIME_DIR": str(runtime), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus_path}", "NO_AT_BRIDGE": "1",
        }
        bus = self.spawn(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={self.root / 'bus.conf'}"],
                         name="dbus-daemon")
        wait_until(lambda: bus_path.exists() or not bus.alive(), timeout=20, what="the session bus")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]

    def _start_compositor(self):
        runtime = self.root / "runtime"
        (self.root / "sway.conf").write_text(SWAY_CONFIG.format(
            w=OUTPUT[0], h=OUTPUT[1], bg="%02x%02x%02x" % BACKGROUND, root=self.root))
        wrapper = self.root / "xwayland"
        # Inside a private network namespace XWayland finds no way to authorise its clients.
        wrapper.write_text('#!/bin/sh\nexec Xwayland "$@" -ac\n')
        os.chmod(wrapper, 0o755)
        sway = self.spawn(["sway", "-c", self.root / "sway.conf"], name="sway", env={
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
            "WLR_XWAYLAND": str(wrapper)})
        wait_until(lambda: (self.root / "xdisplay").exists() or not sway.alive(), timeout=30, what="sway")
        if not sway.alive():
            raise AssertionError(f"sway ended:\n{sway.stderr()}")
        sockets = sorted(p.name for p in runtime.glob("wayland-*") if not p.name.endswith(".lock"))
        self.env["WAYLAND_DISPLAY"] = sockets[0]
        self.env["SWAYSOCK"] = str(next(runtime.glob("sway-ipc.*.sock")))
        self.env["DISPLAY"] = (self.root / "xdisplay").read_text().strip()

    def __exit__(self, *exc):
        stop_all(self._controls, self.procs)
        # Whatever the session's bus started on its own, and anything else left of the user's
        # processes in this session's root, goes with it.
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                environ = Path(f"/proc/{entry}/environ").read_bytes()
            except OSError:
                continue
            if f"XDG_RUNTIME_DIR={self.root}/runtime".encode() in environ and int(entry) != os.getpid():
                try:
                    os.kill(int(entry), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def _copy_programs(self):
        """Copies what the session's user runs from the clone into the session's root: the clone
        may sit in a folder that user cannot enter (a 0700 home). The shell's test variant
        comes with a development backend of its own beside it, as in the build tree."""
        bin_dir = self.root / "bin"
        bin_dir.mkdir(mode=0o755)
        self.portal_backend_script = bin_dir / BACKEND_SCRIPT.name
        shutil.copyfile(BACKEND_SCRIPT, self.portal_backend_script)
        self.nimra_bin = bin_dir / "nimra"
        shutil.copyfile(NIMRA_TEST_BIN, self.nimra_bin)
        shutil.copytree(SOURCE_DIR / "tests" / "fake-backend", bin_dir / "fake-backend")
        shutil.copytree(SOURCE_DIR / "node_modules" / "ws", bin_dir / "node_modules" / "ws")
        sidecar = bin_dir / "nimra-backend"
        sidecar.write_text(f'#!/bin/sh\nexec node "{bin_dir}/fake-backend/server.mjs" "$@"\n')
        os.chmod(self.nimra_bin, 0o755)
        os.chmod(sidecar, 0o755)
        for folder, dirs, files in os.walk(bin_dir):
            for entry in dirs:
                os.chmod(Path(folder) / entry, 0o755)
            for entry in files:
                path = Path(folder) / entry
                if path not in (self.nimra_bin, sidecar):
                    os.chmod(path, 0o644)

    def spawn(self, argv, name=None, env=None, cwd=None) -> Proc:
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        command = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups",
                   *[str(a) for a in argv]]
        # The test's own folder lies in the clone, which the session's user may not enter.
        proc = Proc(command, full_env, cwd or self.env["HOME"], self.logdir, name or Path(str(argv[0])).name)
        self.procs.append(proc)
        return proc

    def session_processes(self):
        """(pid, executable, argv) of every process running in this session, whoever started it."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                environ = Path(f"/proc/{entry}/environ").read_bytes()
                if f"XDG_RUNTIME_DIR={self.root}/runtime".encode() not in environ.split(b"\0"):
                    continue
                exe = os.readlink(f"/proc/{entry}/exe")
                argv = Path(f"/proc/{entry}/cmdline").read_bytes().decode(errors="replace").split("\0")
            except OSError:
                continue
            found.append((int(entry), exe, [a for a in argv if a]))
        return found

    def run(self, argv, check=True, timeout=30):
        command = ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}", "--clear-groups",
                   *[str(a) for a in argv]]
        return subprocess.run(command, env=self.env, cwd=self.env["HOME"], capture_output=True, text=True, check=check,
                              timeout=timeout)

    def tree(self):
        return json.loads(self.run(["swaymsg", "-t", "get_tree", "-r"]).stdout)

    def find_nodes(self, predicate, node=None):
        node = node or self.tree()
        found = [node] if predicate(node) else []
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found += self.find_nodes(predicate, child)
        return found

    def start_test_shell(self, env=None, name="nimra"):
        path = self.root / "runtime" / f"{name}.control"
        proc = self.spawn([self.nimra_bin], name=name, env={"GDK_BACKEND": "x11", **(env or {}),
                                                             "NIMRA_TEST_CONTROL": str(path)})
        control = Control(path, proc, timeout=60)
        self._controls.append(control)
        return proc, control
