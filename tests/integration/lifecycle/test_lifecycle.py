"""The shell's life from start to exit: the start-up lines, the backend sidecar, the state file
and the window rules, observed on the real binary under Xvfb."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import stat
import tempfile
import time
import unittest
from pathlib import Path

from nimra_harness import NIMRA_BIN, SOURCE_DIR, XSession, live_pids_in_group, pid_running, wait_until

READY = "nimra: desktop shell ready"
STARTING = "nimra: bundled backend starting on http://127.0.0.1:8756"
ACCEPTING = "nimra: bundled backend is accepting connections"
DEADLINE = "nimra: bundled backend did not open its port in time"
STOPPED = "nimra: bundled backend stopped"
SERVING = "nimra: a backend is already serving on http://127.0.0.1:8756 \u2014 using it"
HOTKEYS_READY = "nimra: hotkeys ready (panel, capture, look, dashboard, kill)"
FAKE_BACKEND = SOURCE_DIR / "tests" / "fake-backend" / "server.mjs"


def port_open(port=8756) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class FastPointer:
    """The pointer moved and a window's place read through Xlib in this process, without
    starting a program for each."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.dpy = ctypes.c_void_p(self.x11.XOpenDisplay(display.encode()))
        if not self.dpy.value:
            raise RuntimeError(f"cannot open {display}")
        self.root = ctypes.c_ulong(self.x11.XDefaultRootWindow(self.dpy))

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, ctypes.c_ulong(0))
        self.x11.XFlush(self.dpy)

    def origin(self, window):
        """The window's top-left corner on the screen, as the X server has it now."""
        ox, oy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x11.XTranslateCoordinates(self.dpy, ctypes.c_ulong(int(window)), self.root, 0, 0, ctypes.byref(ox),
                                       ctypes.byref(oy), ctypes.byref(child))
        return ox.value, oy.value

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None


def line_index(lines, text):
    return lines.index(text) if text in lines else -1


class ShellFolder:
    """A copy of the shell in a folder of its own, with or without a `nimra-backend` beside it.

    The stand-in sidecar notes its pid and arguments, starts a grandchild (to show that the
    whole process group is stopped), writes far more output than a pipe holds (to show that the
    shell drains it), and then becomes the fake backend."""

    def __init__(self, with_sidecar=True):
        self.dir = Path(tempfile.mkdtemp(prefix="nimra-shell-"))
        self.binary = self.dir / "nimra"
        shutil.copy2(NIMRA_BIN, self.binary)
        if with_sidecar:
            script = self.dir / "nimra-backend"
            script.write_text(
                "#!/bin/sh\n"
                'dir=$(dirname "$0")\n'
                'echo $$ > "$dir/sidecar.pid"\n'
                'printf "%s\\n" "$@" > "$dir/sidecar.args"\n'
                "sleep 600 &\n"
                'echo $! > "$dir/grandchild.pid"\n'
                "head -c 4000000 /dev/zero\n"
                "head -c 4000000 /dev/zero >&2\n"
                f'exec node "{FAKE_BACKEND}" "$@"\n')
            script.chmod(0o755)

    def pid(self, name):
        path = self.dir / f"{name}.pid"
        text = wait_until(lambda: path.exists() and path.read_text().strip(), what=f"{name}.pid")
        return int(text)

    def cleanup(self):
        # Whatever a failed test left running of the stand-in sidecar.
        for name in ("sidecar", "grandchild"):
            path = self.dir / f"{name}.pid"
            if path.exists() and path.read_text().strip():
                pid = int(path.read_text())
                for target in (-pid, pid):
                    try:
                        os.kill(target, signal.SIGKILL)
                    except (ProcessLookupError, PermissionError):
                        pass
        shutil.rmtree(self.dir, ignore_errors=True)


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.assertFalse(port_open(), "something already listens on 127.0.0.1:8756")

    def folder(self, **kw) -> ShellFolder:
        folder = ShellFolder(**kw)
        self.addCleanup(folder.cleanup)
        return folder

    def state_file(self, x) -> Path:
        return Path(x.env["XDG_CONFIG_HOME"]) / "com.nimra.desktop" / "nimra-state.json"

    def write_state(self, x, state):
        path = self.state_file(x)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(state))

    def stop_with_sigterm(self, shell):
        shell.signal(signal.SIGTERM)
        self.assertEqual(shell.wait(timeout=15), 0, shell.stderr())

    # -- start-up and the sidecar ---------------------------------------------------------
    def test_normal_start_logs_in_order_and_stops_the_sidecar(self):
        with XSession("lifecycle-normal") as x:
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            shell.wait_for_line("^" + re.escape(ACCEPTING) + "$", timeout=45)
            out = shell.lines()
            for line in (STARTING, HOTKEYS_READY, READY, ACCEPTING):
                self.assertEqual(out.count(line), 1, f"{line!r} in {out}")
            self.assertLess(line_index(out, STARTING), line_index(out, HOTKEYS_READY))
            self.assertLess(line_index(out, HOTKEYS_READY), line_index(out, READY))
            self.assertTrue(port_open())

            self.stop_with_sigterm(shell)
            self.assertEqual(shell.lines()[-1], STOPPED)
            # Stopped and reaped before the shell ended: the port is free for the next start.
            self.assertFalse(port_open())

    def test_tray_unavailable_is_logged_and_start_up_goes_on(self):
        # No StatusNotifierWatcher on this private bus and no XEmbed tray on this display.
        with XSession("lifecycle-no-tray") as x:
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            err = shell.lines("err")
            self.assertTrue(any(line.startswith("nimra: tray unavailable: ") for line in err), err)
            self.assertIn(HOTKEYS_READY, shell.lines())
            # The window rules are attached too: closing chat with the dot off ends the shell.
            x.request_close(x.wait_for_window("chat"))
            self.assertEqual(shell.wait(timeout=15), 0)

    def test_started_sidecar_and_its_group_are_gone_after_sigterm(self):
        folder = self.folder()
        with XSession("lifecycle-sigterm") as x:
            shell = x.start_shell(binary=folder.binary)
            shell.wait_for_line("^" + re.escape(ACCEPTING) + "$", timeout=45)
            sidecar, grandchild = folder.pid("sidecar"), folder.pid("grandchild")
            self.assertEqual((folder.dir / "sidecar.args").read_text(), "--host\n127.0.0.1\n--port\n8756\n")
            self.assertEqual(os.getpgid(sidecar), sidecar, "the sidecar leads its own process group")
            self.assertNotEqual(os.getpgid(sidecar), os.getpgid(shell.pid))
            self.assertTrue(pid_running(grandchild))
            # The sidecar's torrent of output went nowhere near the shell's own streams.
            self.assertLess(len(shell.stdout()) + len(shell.stderr()), 100000)

            self.stop_with_sigterm(shell)
            self.assertIn(STOPPED, shell.lines())
            self.assertFalse(pid_running(sidecar))
            wait_until(lambda: not live_pids_in_group(sidecar), timeout=5, what="the sidecar's group to end")
            self.assertFalse(port_open())

    def test_started_sidecar_is_gone_after_quit(self):
        folder = self.folder()
        with XSession("lifecycle-quit") as x:
            shell = x.start_shell(binary=folder.binary)
            shell.wait_for_line("^" + re.escape(READY) + "$")
            sidecar = folder.pid("sidecar")
            # Closing chat while the dot is off is a quit.
            x.request_close(x.wait_for_window("chat"))
            self.assertEqual(shell.wait(timeout=15), 0, shell.stderr())
            self.assertEqual(shell.lines()[-1], STOPPED)
            self.assertFalse(pid_running(sidecar))
            wait_until(lambda: not live_pids_in_group(sidecar), timeout=5, what="the sidecar's group to end")

    def test_a_backend_already_listening_is_used_and_left_running(self):
        with XSession("lifecycle-reuse") as x:
            backend = x.spawn(["node", FAKE_BACKEND, "--host", "127.0.0.1", "--port", "8756"], name="backend")
            wait_until(port_open, timeout=15, what="the fake backend to listen")
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            out = shell.lines()
            self.assertEqual(out[0], SERVING)
            self.assertNotIn(STARTING, out)

            self.stop_with_sigterm(shell)
            out = shell.lines()
            self.assertNotIn(STOPPED, out)
            self.assertNotIn(ACCEPTING, out)
            self.assertTrue(backend.alive())
            self.assertTrue(port_open())

    def test_no_sidecar_file_gives_its_line_and_nothing_at_exit(self):
        folder = self.folder(with_sidecar=False)
        with XSession("lifecycle-no-sidecar") as x:
            shell = x.start_shell(binary=folder.binary)
            shell.wait_for_line("^" + re.escape(READY) + "$")
            expected = (f"nimra: no bundled backend sidecar ({folder.dir}/nimra-backend: No such file or directory)"
                        " \u2014 expecting an external one")
            self.assertEqual(shell.lines("err").count(expected), 1, shell.stderr())
            self.assertNotIn(STARTING, shell.lines())
            # A watcher would have tried at once and logged within a second.
            time.sleep(1.5)
            self.stop_with_sigterm(shell)
            for line in (ACCEPTING, STOPPED):
                self.assertNotIn(line, shell.lines())
            self.assertNotIn(DEADLINE, shell.lines("err"))

    # -- the state file and the window rules ----------------------------------------------
    def test_dot_is_restored_at_its_clamped_place(self):
        with XSession("lifecycle-dot-restore") as x:
            self.write_state(x, {"dot_position": {"x": 5000, "y": -300}, "dot_enabled": True})
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            dot = x.wait_for_window("dot")
            wait_until(lambda: (g := x.window_geometry(dot))["x"] == 1848 and g["y"] == 0, timeout=10,
                       what="the dot at 1848,0")
            self.assertEqual(x.window_geometry(dot)["width"], 72)
            self.stop_with_sigterm(shell)

    def test_dot_saved_between_monitors_goes_onto_the_nearest(self):
        # Two monitors corner to corner: the saved place lies in the desktop box but on neither.
        with XSession("lifecycle-dot-gap", size=(3840, 2160),
                      monitors=[(1920, 1080, 0, 0), (1920, 1080, 1920, 1080)]) as x:
            self.write_state(x, {"dot_position": {"x": 3000, "y": 300}, "dot_enabled": True})
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            dot = x.wait_for_window("dot")
            wait_until(lambda: (g := x.window_geometry(dot))["x"] == 3000 and g["y"] == 1080, timeout=10,
                       what="the dot at 3000,1080")
            self.stop_with_sigterm(shell)

    def test_closing_chat_with_the_dot_on_hides_it(self):
        with XSession("lifecycle-chat-hide", wm=True) as x:
            self.write_state(x, {"dot_enabled": True})
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            chat = x.wait_for_window("chat")
            x.request_close(chat)
            wait_until(lambda: not x.windows_with_role("chat", only_visible=True), what="chat to hide")
            time.sleep(0.5)
            self.assertTrue(shell.alive())
            self.assertTrue(x.windows_with_role("dot", only_visible=True))
            self.stop_with_sigterm(shell)

    def test_closing_chat_with_the_dot_off_exits_0(self):
        with XSession("lifecycle-chat-exit", wm=True) as x:
            self.write_state(x, {"dot_enabled": False})
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            x.request_close(x.wait_for_window("chat"))
            self.assertEqual(shell.wait(timeout=15), 0, shell.stderr())

    def test_moving_the_dot_writes_the_state_file(self):
        with XSession("lifecycle-dot-move") as x:
            self.write_state(x, {"dot_position": {"x": 100, "y": 100, "monitor": 3, "scale": 2.0},
                                 "dot_enabled": True, "extra": 1})
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            dot = x.wait_for_window("dot")
            x.run(["xdotool", "windowmove", str(dot), "400", "300"])
            expected = ("{\n  \"dot_position\": {\n    \"x\": 400,\n    \"y\": 300,\n    \"monitor\": 0,\n"
                        "    \"scale\": 0.0\n  },\n  \"dot_enabled\": true\n}")
            path = self.state_file(x)
            wait_until(lambda: path.read_text() == expected, timeout=10, what="the moved position in the file")
            self.stop_with_sigterm(shell)

    def dot_at_200(self, x):
        """The shell with the dot shown at (200, 200), its page ready: (shell, control, dot, state file)."""
        self.write_state(x, {"dot_position": {"x": 200, "y": 200}, "dot_enabled": True})
        shell, control = x.start_test_shell()
        shell.wait_for_line("^" + re.escape(READY) + "$")
        dot = x.wait_for_window("dot")
        wait_until(lambda: x.window_geometry(dot)["x"] == 200, what="the dot at its saved place")
        control.wait_ready("dot")
        return shell, control, dot, self.state_file(x)

    def test_dragging_the_dot_writes_each_step_to_the_state_file(self):
        with XSession("lifecycle-dot-drag") as x:
            shell, control, dot, path = self.dot_at_200(x)
            # Press on the dot and let its page start the native drag, as the dot view does on a
            # press; then move the pointer with the button held and let go.
            x.run(["xdotool", "mousemove", "236", "236", "mousedown", "1"])
            control.eval("dot", "await window.__NIMRA_IPC__.invoke('plugin:window|start_dragging'); return true;")
            seen = set()
            for step in range(1, 6):
                x.run(["xdotool", "mousemove", str(236 + 40 * step), str(236 + 20 * step)])
                wait_until(lambda: (x.window_geometry(dot)["x"], x.window_geometry(dot)["y"]) == (200 + 40 * step,
                                                                                                  200 + 20 * step),
                           what=f"drag step {step}")
                wait_until(lambda: json.loads(path.read_text())["dot_position"]["x"] == 200 + 40 * step,
                           what=f"drag step {step} in the file")
                seen.add(json.loads(path.read_text())["dot_position"]["x"])
                if step == 1:
                    # The page asks again on the same press, late: the drag goes on as it was.
                    control.eval("dot", "await window.__NIMRA_IPC__.invoke('plugin:window|start_dragging'); return true;")
            x.run(["xdotool", "mouseup", "1"])
            self.assertEqual(seen, {240, 280, 320, 360, 400})
            self.assertEqual(json.loads(path.read_text()),
                             {"dot_position": {"x": 400, "y": 300, "monitor": 0, "scale": 0.0}, "dot_enabled": True})
            self.stop_with_sigterm(shell)

    def test_the_dot_s_last_place_reaches_the_file_at_exit(self):
        """A drag's steps are written at most once per 100 ms; the steps since the last write wait
        for the interval to end. A SIGTERM before then must not lose the last one."""
        with XSession("lifecycle-dot-exit") as x:
            shell, control, dot, path = self.dot_at_200(x)
            x.run(["xdotool", "mousemove", "236", "236", "mousedown", "1"])
            control.eval("dot", "await window.__NIMRA_IPC__.invoke('plugin:window|start_dragging'); return true;")
            # Three steps in one go: the first is written at once, the other two wait for the
            # interval to end. Only an attempt whose third place is not yet in the file when the
            # signal goes shows anything; on a slow machine the interval may end first, and then
            # the drag goes on with three more steps. The pointer is moved and the window's place
            # read on a connection of the test's own: a program per step would take longer than
            # the interval.
            pointer = FastPointer(x.display)
            try:
                for attempt in range(5):
                    base = 200 + 90 * attempt
                    places = [(base + 30 * step, 200 + 10 * step) for step in (1, 2, 3)]
                    for px, py in places:
                        pointer.move(px + 36, py + 36)
                    wait_until(lambda: pointer.origin(dot) == places[-1], interval=0.001,
                               what=f"the third step of attempt {attempt + 1}")
                    if json.loads(path.read_text())["dot_position"]["x"] != places[-1][0]:
                        break
                else:
                    self.skipTest("every interval ended before the signal could be sent")
                shell.signal(signal.SIGTERM)
            finally:
                pointer.close()
            self.assertEqual(shell.wait(timeout=15), 0, shell.stderr())
            x.run(["xdotool", "mouseup", "1"])
            self.assertEqual(json.loads(path.read_text()),
                             {"dot_position": {"x": places[-1][0], "y": places[-1][1], "monitor": 0, "scale": 0.0},
                              "dot_enabled": True})

    def test_closing_the_dot_switches_it_off(self):
        with XSession("lifecycle-dot-close", wm=True) as x:
            self.write_state(x, {"dot_position": {"x": 200, "y": 200}, "dot_enabled": True})
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$")
            dot = x.wait_for_window("dot")
            x.request_close(dot)
            path = self.state_file(x)
            wait_until(lambda: json.loads(path.read_text())["dot_enabled"] is False, what="the switch off in the file")
            wait_until(lambda: not x.windows_with_role("dot", only_visible=True), what="the dot to hide")
            self.assertEqual(json.loads(path.read_text())["dot_position"]["x"], 200)
            # The dot is off now, so closing chat ends the shell.
            x.request_close(x.wait_for_window("chat"))
            self.assertEqual(shell.wait(timeout=15), 0)

    def test_a_named_pipe_in_place_of_the_state_file_reads_as_the_default_state(self):
        with XSession("lifecycle-state-fifo") as x:
            path = self.state_file(x)
            path.parent.mkdir(parents=True, exist_ok=True)
            os.mkfifo(path, 0o600)
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$", timeout=40)
            # The default state: the dot is off, so it stays hidden; and SIGTERM still ends the shell.
            x.wait_for_window("chat")
            self.assertEqual(x.windows_with_role("dot", only_visible=True), [])
            self.stop_with_sigterm(shell)
            self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))

    def test_a_state_folder_others_may_write_to_is_narrowed_and_then_used(self):
        with XSession("lifecycle-state-open") as x:
            self.write_state(x, {"dot_position": {"x": 200, "y": 200}, "dot_enabled": True})
            os.chmod(self.state_file(x).parent, 0o777)
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$", timeout=40)
            x.wait_for_window("dot")
            self.assertEqual(stat.S_IMODE(os.stat(self.state_file(x).parent).st_mode), 0o700)
            self.stop_with_sigterm(shell)

    @unittest.skipUnless(os.geteuid() == 0, "handing a folder to another user needs root")
    def test_a_state_folder_of_another_user_is_neither_read_nor_written(self):
        with XSession("lifecycle-state-theirs", wm=True) as x:
            self.write_state(x, {"dot_position": {"x": 200, "y": 200}, "dot_enabled": True})
            folder = self.state_file(x).parent
            planted = self.state_file(x).read_bytes()
            os.chown(folder, 65534, 65534)
            shell = x.start_shell()
            shell.wait_for_line("^" + re.escape(READY) + "$", timeout=40)
            # Read as the default state: the dot is off and stays hidden.
            x.wait_for_window("chat")
            time.sleep(1)
            self.assertEqual(x.windows_with_role("dot", only_visible=True), [])
            # With the dot off, closing chat ends the shell; nothing was written into their folder.
            x.request_close(x.wait_for_window("chat"))
            self.assertEqual(shell.wait(timeout=15), 0)
            self.assertEqual(self.state_file(x).read_bytes(), planted)
            self.assertEqual(sorted(p.name for p in folder.iterdir()), ["nimra-state.json"])
            os.chown(folder, 0, 0)


if __name__ == "__main__":
    unittest.main()
