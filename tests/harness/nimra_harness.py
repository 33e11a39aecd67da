"""The X session that the shell's integration tests run in.

A test opens an XSession (Xvfb with -noreset on a display of its own, optionally two monitors
made with xrandr --setmonitor, optionally openbox and xcompmgr) with temporary HOME and XDG
folders, starts processes inside it, and on leaving stops everything it started, by pid. The
ctest command wraps each test in dbus-run-session with tests/harness/session-bus.conf, so the
session bus is private to the test and activates nothing the machine has installed. No window
manager, compositor, input method or portal runs unless the test starts it.
"""

from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

BUILD_DIR = Path(os.environ.get("NIMRA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE_DIR = Path(os.environ.get("NIMRA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
NIMRA_BIN = Path(os.environ.get("NIMRA_BIN", BUILD_DIR / "nimra"))
# The test variant: the same shell with the test hooks compiled in (a control socket and a few
# test-only commands), built beside the shipped one and never installed.
NIMRA_TEST_BIN = Path(os.environ.get("NIMRA_TEST_BIN", BUILD_DIR / "test-variant" / "nimra"))
ARTIFACTS = Path(os.environ.get("NIMRA_ARTIFACTS", BUILD_DIR / "test-artifacts"))
# The X display numbers the sessions take (see XSession._start_x).
_DISPLAY_BASE = 400
_DISPLAY_SPAN = 3000


# What a desktop session hands its programs that would pull an installed part of the machine
# into a test: input methods, GTK modules and themes, the session manager, the accessibility
# bus, a Wayland display. None of it reaches a test's processes.
_DESKTOP_PREFIXES = ("GNOME_", "KDE_", "GTK_", "GTK2_", "GTK3_", "QT_", "GDK_", "AT_SPI_", "DBUS_STARTER_")
_DESKTOP_NAMES = {"XMODIFIERS", "DESKTOP_SESSION", "SESSION_MANAGER", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                  "GIO_EXTRA_MODULES", "GIO_MODULE_DIR", "GSETTINGS_BACKEND", "GIO_USE_VFS", "XAUTHORITY",
                  "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH"}
# And what keeps GTK and GLib from looking for the installed ones themselves: GTK's own input
# method in place of any installed one, no portal for file choosers, settings kept in memory
# (no dconf service), local files without the gvfs daemons.
_PLAIN_SESSION = {"GTK_IM_MODULE": "gtk-im-context-simple", "GTK_USE_PORTAL": "0", "GSETTINGS_BACKEND": "memory",
                  "GIO_USE_VFS": "local"}


def _from_the_desktop(name: str) -> bool:
    return name in _DESKTOP_NAMES or name.startswith(_DESKTOP_PREFIXES)


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a truthy value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def live_pids_in_group(pgid: int) -> list[int]:
    """Processes of a process group that still run (zombies waiting to be reaped do not count)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 2 and int(fields[2]) == pgid and fields[0] != "Z":
            found.append(int(entry))
    return found


def stop_all(controls, procs):
    """Closes a session's control connections and stops its processes, newest first; tear-down
    goes on past any that fails, so every one is reached."""
    for control in controls:
        control.close()
    for proc in reversed(procs):
        try:
            proc.stop()
        except Exception:  # noqa: BLE001 - tear-down must reach every process
            pass
    procs.clear()


def pid_running(pid: int) -> bool:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2:].split()[0] != "Z"


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


@contextlib.contextmanager
def _x_connection(display: str):
    """(Xlib, an open connection to `display`), closed afterwards."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        yield xlib, dpy
    finally:
        xlib.XCloseDisplay(dpy)


def has_empty_shape(display: str, window: int) -> bool:
    """Whether a window is cut to nothing (an empty X bounding shape): mapped, but with no pixel
    on the screen and no input. The shell maps a window so until its page has painted."""
    xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
    i32, u32 = ctypes.c_int, ctypes.c_uint
    xext.XShapeQueryExtents.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.POINTER(i32)] * 3 + [
        ctypes.POINTER(u32)] * 2 + [ctypes.POINTER(i32)] * 3 + [ctypes.POINTER(u32)] * 2
    with _x_connection(display) as (_, dpy):
        shaped, x, y, clip_shaped, cx, cy = (i32() for _ in range(6))
        width, height, cw, ch = (u32() for _ in range(4))
        if not xext.XShapeQueryExtents(dpy, window, ctypes.byref(shaped), ctypes.byref(x), ctypes.byref(y),
                                       ctypes.byref(width), ctypes.byref(height), ctypes.byref(clip_shaped),
                                       ctypes.byref(cx), ctypes.byref(cy), ctypes.byref(cw), ctypes.byref(ch)):
            return False
        return bool(shaped.value) and (width.value == 0 or height.value == 0)


def send_wm_delete(display: str, window: int):
    """Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW)."""
    with _x_connection(display) as (xlib, dpy):
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                    ctypes.POINTER(_XEvent)]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(dpy)


class Proc:
    """A started process whose standard output and error go to files that tests read."""

    def __init__(self, argv, env, cwd, logdir: Path, name: str, new_group=True):
        self.name = name
        self.out_path = logdir / f"{name}.out"
        self.err_path = logdir / f"{name}.err"
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.popen = subprocess.Popen(
            argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err,
            start_new_session=new_group,
        )
        self.pid = self.popen.pid

    def stdout(self) -> str:
        return self.out_path.read_text(errors="replace")

    def stderr(self) -> str:
        return self.err_path.read_text(errors="replace")

    def lines(self, stream="out"):
        return (self.stdout() if stream == "out" else self.stderr()).splitlines()

    def wait_for_line(self, pattern, stream="out", timeout=15.0):
        rx = re.compile(pattern)

        def found():
            for line in self.lines(stream):
                if rx.search(line):
                    return line
            if self.popen.poll() is not None:
                raise AssertionError(
                    f"{self.name} exited with {self.popen.returncode} before printing {pattern!r}\n"
                    f"stdout:\n{self.stdout()}\nstderr:\n{self.stderr()}")
            return None

        return wait_until(found, timeout, what=f"{self.name} to print {pattern!r}")

    def alive(self) -> bool:
        return self.popen.poll() is None

    def signal(self, sig):
        if self.alive():
            os.kill(self.pid, sig)

    def wait(self, timeout=10.0) -> int:
        return self.popen.wait(timeout=timeout)

    def stop(self, timeout=5.0):
        if self.alive():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.popen.wait(timeout=timeout)
        self._out.close()
        self._err.close()


def descendants(pid):
    """Every process below `pid`, found through /proc (the caller's own children only)."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for task in Path(f"/proc/{parent}/task").glob("*"):
            try:
                children = [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                children = []
            found.extend(children)
            todo.extend(children)
    return found


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


class Control:
    """The test variant's control socket: one JSON request per line, one JSON answer each."""

    def __init__(self, path: Path, proc: "Proc", timeout=20.0):
        self.path = path
        self.proc = proc
        wait_until(lambda: path.exists() or not proc.alive(), timeout, what="the control socket")
        if not proc.alive():
            raise AssertionError(f"the shell exited with {proc.popen.returncode}\n{proc.stderr()}")
        # The socket's file appears at bind, a moment before the shell listens on it: on a busy
        # machine a connection in between is refused, so keep trying until the shell listens.
        def connected():
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(str(path))
                return sock
            except (ConnectionRefusedError, FileNotFoundError):
                sock.close()
                if not proc.alive():
                    raise AssertionError(f"the shell exited with {proc.popen.returncode}\n{proc.stderr()}")
                return None
        self.sock = wait_until(connected, timeout, what="the control socket to accept")
        self.sock.settimeout(60)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def request(self, op, **fields):
        self.sock.sendall((json.dumps({"op": op, **fields}) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise ConnectionError("the shell closed the control socket")
        return json.loads(line)

    def eval(self, window, body):
        """Runs `body` as an async function in the window's page; answers its JSON value."""
        answer = self.request("eval", window=window, body=body)
        if not answer.get("ok"):
            raise AssertionError(f"script failed in {window}: {answer.get('error')}")
        return answer.get("value")

    def try_eval(self, window, body):
        """Like eval, but None while the page cannot answer (loading, reloading)."""
        answer = self.request("eval", window=window, body=body)
        return answer.get("value") if answer.get("ok") else None

    def wait_ready(self, window, timeout=20.0):
        """Until the window's page has loaded its bridge."""
        return wait_until(lambda: self.request("state", window=window).get("ready"), timeout,
                          what=f"the {window} page's bridge")

    def close(self):
        try:
            self.reader.close()
            self.sock.close()
        except OSError:
            pass


class XSession:
    """Xvfb plus the per-test home. Use as a context manager."""

    def __init__(self, name: str, size=(1920, 1080), monitors=None, wm=False, compositor=False):
        self.name = name
        self.size = size
        self.monitors = monitors  # e.g. [(1920, 1080, 0, 0), (1280, 1024, 1920, 0)]
        self.wm = wm
        self.compositor = compositor
        self.procs: list[Proc] = []
        self._controls: list[Control] = []
        # The runtime folder below holds sockets (WebKit's D-Bus proxies among them), whose
        # paths may not exceed 107 bytes: a long test name must not make them fail to bind.
        self.root = Path(tempfile.mkdtemp(prefix=f"nimra-{name[:16]}-"))
        self.logdir = ARTIFACTS / name
        shutil.rmtree(self.logdir, ignore_errors=True)
        self.logdir.mkdir(parents=True, exist_ok=True)
        self.display = None
        self.env = None

    # -- set-up and tear-down -------------------------------------------------------------
    def __enter__(self):
        home = self.root / "home"
        dirs = {
            "HOME": home,
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_DATA_HOME": home / ".local/share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_STATE_HOME": home / ".local/state",
            "XDG_RUNTIME_DIR": self.root / "runtime",
        }
        for path in dirs.values():
            path.mkdir(parents=True, exist_ok=True)
        os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and not _from_the_desktop(k)}
        env.update({k: str(v) for k, v in dirs.items()})
        env.update({"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LC_ALL": "C.UTF-8"})
        env.update(_PLAIN_SESSION)
        self.env = env
        try:
            self._start_x()
            if self.monitors:
                self.set_monitors(self.monitors)
            if self.wm:
                self.start_wm()
            if self.compositor:
                self.spawn(["xcompmgr"], name="xcompmgr")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        stop_all(self._controls, self.procs)
        self._stop_activated_services()
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def _stop_activated_services(self):
        """Stops what the private session bus started on the shell's behalf (WebKit's sandbox asks
        for the desktop portals and the accessibility bus). They hold the test's output streams,
        and one that outlives its bus can keep ctest waiting until the timeout."""
        address = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "").encode()
        if not address:
            return
        started = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                environ = Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if b"DBUS_STARTER_ADDRESS=" + address in environ:
                started.append(int(entry))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in started:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            try:
                wait_until(lambda: not any(pid_running(p) for p in started), timeout=2, what="session services")
                return
            except TimeoutError:
                continue

    def _start_x(self):
        # An explicit display number, not -displayfd: a server probing numbers with -displayfd
        # from another network namespace (tests run in private ones) binds, finds the lock taken
        # and on its way out unlinks the other server's /tmp/.X11-unix socket, which the web
        # processes' sandbox needs. A server given its number takes the lock before it touches
        # any socket. The numbers start high, above what probing servers reach.
        w, h = self.size
        first = os.getpid() * 7919 + int(time.monotonic() * 1000)
        for attempt in range(_DISPLAY_SPAN):
            number = _DISPLAY_BASE + (first + attempt) % _DISPLAY_SPAN
            if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
                continue
            err = open(self.logdir / "xvfb.err", "wb")
            xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-noreset", "-nolisten", "tcp", "-screen", "0", f"{w}x{h}x24",
                 "+extension", "RANDR", "+extension", "Composite"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True, env=self.env)
            err.close()
            display = f":{number}"
            socket_path = Path(f"/tmp/.X11-unix/X{number}")
            answering = lambda: xvfb.poll() is not None or (  # noqa: E731
                socket_path.exists()
                and subprocess.run(["xdpyinfo", "-display", display], env=self.env, capture_output=True).returncode == 0)
            wait_until(answering, timeout=20, what="Xvfb to answer")
            if xvfb.poll() is not None:
                continue  # another server took this number first
            break
        else:
            raise RuntimeError("no free X display number")
        self.display = display
        self.env["DISPLAY"] = self.display
        self._xvfb = xvfb
        wrapper = Proc.__new__(Proc)  # Xvfb is tracked like the others so tear-down kills it last
        wrapper.name, wrapper.popen, wrapper.pid = "xvfb", xvfb, xvfb.pid
        wrapper._out = open(os.devnull, "wb")
        wrapper._err = open(os.devnull, "wb")
        self.procs.append(wrapper)

    def set_monitors(self, monitors):
        """Splits the screen into monitors: [(w, h, x, y), ...], the first one primary."""
        for i, (w, h, x, y) in enumerate(monitors):
            name = f"NIMRA-{i}"
            geometry = f"{w}/{w * 254 // 960}x{h}/{h * 254 // 960}+{x}+{y}"
            self.run(["xrandr", "--setmonitor", name, geometry, "screen" if i == 0 else "none"])
        self.run(["xrandr", "--delmonitor", "screen"], check=False)

    def start_wm(self):
        wm = self.spawn(["openbox", "--sm-disable"], name="openbox")
        wait_until(lambda: "_NET_SUPPORTING_WM_CHECK" in self.run(["xprop", "-root"]).stdout,
                   what="openbox to manage the screen")
        return wm

    # -- processes ----------------------------------------------------------------------
    def spawn(self, argv, name=None, env=None, cwd=None) -> Proc:
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        proc = Proc([str(a) for a in argv], full_env, cwd, self.logdir, name or Path(str(argv[0])).name)
        self.procs.append(proc)
        return proc

    def run(self, argv, check=True, timeout=30, input=None) -> subprocess.CompletedProcess:
        return subprocess.run([str(a) for a in argv], env=self.env, capture_output=True, text=True,
                              check=check, timeout=timeout, input=input)

    def start_shell(self, args=(), env=None, name="nimra", binary=None) -> Proc:
        return self.spawn([binary or NIMRA_BIN, *args], name=name, env=env)

    def start_test_shell(self, args=(), env=None, name="nimra", binary=None):
        """The test variant with its control socket: answers (process, Control). `binary` runs a
        copy of the test variant from elsewhere (an install folder of a test's own)."""
        path = self.root / f"{name}.control"
        if path.exists():
            path.unlink()
        proc = self.spawn([binary or NIMRA_TEST_BIN, *args], name=name,
                          env={**(env or {}), "NIMRA_TEST_CONTROL": str(path)})
        control = Control(path, proc)
        self._controls.append(control)
        return proc, control

    # -- looking at windows -------------------------------------------------------------
    def windows_with_role(self, role, only_visible=False):
        # Every top-level window of the shell is titled "Nimra"; the role tells them apart.
        argv = ["xdotool", "search"]
        if only_visible:
            argv.append("--onlyvisible")
        argv += ["--name", "^Nimra$"]
        found = []
        for wid in self.run(argv, check=False).stdout.split():
            prop = self.run(["xprop", "-id", wid, "WM_WINDOW_ROLE"], check=False).stdout
            if f'= "{role}"' in prop and not (only_visible and has_empty_shape(self.display, int(wid))):
                found.append(int(wid))
        return found

    def wait_for_window(self, role, visible=True, timeout=20.0):
        return wait_until(lambda: (self.windows_with_role(role, only_visible=visible) or [None])[0],
                          timeout, what=f"a {'mapped ' if visible else ''}window with role {role}")

    def xprop(self, window, *props) -> str:
        return self.run(["xprop", "-id", str(window), *props]).stdout

    def window_geometry(self, window):
        out = self.run(["xwininfo", "-id", str(window)]).stdout
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))  # noqa: E731
        return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"), "width": get("Width"),
                "height": get("Height"), "depth": get("Depth"), "map_state": re.search(r"Map State: (\w+)", out).group(1),
                "override_redirect": re.search(r"Override Redirect State: (\w+)", out).group(1) == "yes"}

    def request_close(self, window):
        """The close request a user makes with a window's close button."""
        send_wm_delete(self.display, int(window))

    def active_window(self):
        """The window the window manager reports as active (_NET_ACTIVE_WINDOW), or None."""
        out = self.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False).stdout
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else None

    def screenshot(self, path: Path, window=None):
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run(["import", "-window", str(window) if window else "root", str(path)])
        return path
