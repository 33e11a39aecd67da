"""The configured windows as the X server and the window manager see them, the window operations
by label in physical pixels, the overlay made at run time, and native dragging."""

import re
import subprocess
import time
import unittest

from nimra_harness import XSession, has_empty_shape, wait_until

LABELS = ("chat", "dot", "panel", "dashboard")


def min_size(hints):
    match = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
    return (int(match.group(1)), int(match.group(2))) if match else None


def max_size(hints):
    match = re.search(r"program specified maximum size: (\d+) by (\d+)", hints)
    return (int(match.group(1)), int(match.group(2))) if match else None


def net_wm_state(x, window):
    out = x.xprop(window, "_NET_WM_STATE")
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))


def undecorated(x, window):
    # _MOTIF_WM_HINTS: flags, functions, decorations, ...; decorations 0 means none.
    out = x.xprop(window, "_MOTIF_WM_HINTS")
    numbers = [int(n, 0) for n in re.findall(r"0x[0-9a-f]+|\d+", out.split("=", 1)[-1])] if "=" in out else []
    return len(numbers) >= 3 and (numbers[0] & 2) != 0 and numbers[2] == 0


class ConfiguredWindows(unittest.TestCase):
    def test_the_four_windows_have_their_configured_properties(self):
        with XSession("fw-windows", wm=True) as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            for label in LABELS:
                control.wait_ready(label)
            windows = {label: x.wait_for_window(label, visible=False) for label in LABELS}

            # Only chat is on screen; the other three exist, their pages loaded, hidden. A hidden
            # page paints once before it is first shown: its window is mapped for that out of the
            # window manager's hands, with nothing of it on the screen, then unmapped again.
            geometry = {label: x.window_geometry(w) for label, w in windows.items()}
            self.assertEqual(geometry["chat"]["map_state"], "IsViewable")
            self.assertFalse(geometry["chat"]["override_redirect"])
            hidden = ("dot", "panel", "dashboard")

            def unmapped():
                states = {}
                for label in hidden:
                    seen = x.window_geometry(windows[label])
                    if seen["map_state"] != "IsUnMapped":
                        self.assertTrue(seen["override_redirect"], label)
                        # Read apart from the map state: the prepaint may end between the two
                        # reads, unmapping the window and giving its shape back, in that order.
                        if not has_empty_shape(x.display, windows[label]):
                            seen = x.window_geometry(windows[label])
                            self.assertEqual(seen["map_state"], "IsUnMapped", label)
                    self.assertFalse(control.request("state", window=label)["visible"], label)
                    states[label] = seen["map_state"]
                return all(state == "IsUnMapped" for state in states.values())
            wait_until(unmapped, timeout=10, what="the hidden windows to be unmapped after their first paint")
            self.assertEqual(x.windows_with_role("overlay"), [])

            # Logical sizes at scale 1, chat centred on the 1920 x 1080 screen.
            chat = geometry["chat"]
            self.assertEqual((chat["width"], chat["height"]), (1080, 740))
            self.assertLessEqual(abs(chat["x"] + 540 - 960), 40)
            self.assertLessEqual(abs(chat["y"] + 370 - 540), 40)

            # The role is the label, every title is "Nimra", every window has the default icon.
            for label, w in windows.items():
                self.assertIn(f'WM_WINDOW_ROLE(STRING) = "{label}"', x.xprop(w, "WM_WINDOW_ROLE"))
                self.assertIn('"Nimra"', x.xprop(w, "_NET_WM_NAME"))
                icon = x.xprop(w, "_NET_WM_ICON")
                self.assertTrue("Icon (32 x 32)" in icon and "Icon (16 x 16)" in icon, f"{label} has no icon")

            # A 32-bit visual for the two transparent windows only.
            self.assertEqual(geometry["dot"]["depth"], 32)
            self.assertEqual(geometry["panel"]["depth"], 32)
            self.assertEqual(geometry["chat"]["depth"], 24)
            self.assertEqual(geometry["dashboard"]["depth"], 24)

            # Shown, the dot does not take the focus from chat.
            wait_until(lambda: x.active_window() == windows["chat"], what="chat to be active")
            self.assertTrue(control.request("window", window="dot", action="show")["ok"])
            x.wait_for_window("dot")
            time.sleep(0.5)
            self.assertEqual(x.active_window(), windows["chat"])
            for label in ("panel", "dashboard"):
                self.assertTrue(control.request("window", window=label, action="show")["ok"])
                x.wait_for_window(label)

            # Minimum sizes (GTK writes the size hints when a window is mapped); the dot cannot be
            # resized at all.
            hints = {label: x.xprop(w, "WM_NORMAL_HINTS") for label, w in windows.items()}
            self.assertEqual(min_size(hints["chat"]), (760, 520))
            self.assertEqual(min_size(hints["panel"]), (360, 320))
            self.assertEqual(min_size(hints["dashboard"]), (900, 600))
            self.assertEqual(min_size(hints["dot"]), (72, 72))
            self.assertEqual(max_size(hints["dot"]), (72, 72))
            for label in ("chat", "panel", "dashboard"):
                self.assertIsNone(max_size(hints[label]), label)

            # Keep-above and no taskbar or pager entry for dot and panel, decorations off.
            for label in ("dot", "panel"):
                state = wait_until(lambda: net_wm_state(x, windows[label]) or None, what=f"{label}'s state")
                self.assertTrue({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                 "_NET_WM_STATE_SKIP_PAGER"} <= state, (label, state))
                self.assertTrue(undecorated(x, windows[label]), label)
            for label in ("chat", "dashboard"):
                state = net_wm_state(x, windows[label])
                self.assertFalse(state & {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}, (label, state))
                self.assertFalse(undecorated(x, windows[label]), label)
            sizes = {label: x.window_geometry(windows[label]) for label in ("dot", "panel", "dashboard")}
            self.assertEqual((sizes["dot"]["width"], sizes["dot"]["height"]), (72, 72))
            self.assertEqual((sizes["panel"]["width"], sizes["panel"]["height"]), (430, 620))
            self.assertEqual((sizes["dashboard"]["width"], sizes["dashboard"]["height"]), (1180, 780))

    def test_sizes_are_logical_pixels_scaled_by_the_monitor(self):
        with XSession("fw-windows-scale", size=(3840, 2160)) as x:
            shell, control = x.start_test_shell(env={"GDK_SCALE": "2"})
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            chat = x.wait_for_window("chat")
            geometry = x.window_geometry(chat)
            self.assertEqual((geometry["width"], geometry["height"]), (2160, 1480))
            self.assertEqual(min_size(x.xprop(chat, "WM_NORMAL_HINTS")), (1520, 1040))
            query = control.request("window", window="chat", action="query")
            self.assertEqual((query["width"], query["height"], query["scale"]), (2160, 1480, 2.0))
            # Moves are physical pixels too.
            self.assertTrue(control.request("window", window="dot", action="move", x=1000, y=600)["ok"])
            self.assertTrue(control.request("window", window="dot", action="show")["ok"])
            dot = x.wait_for_window("dot")
            wait_until(lambda: (x.window_geometry(dot)["x"], x.window_geometry(dot)["y"]) == (1000, 600),
                       what="the dot at 1000,600")
            self.assertEqual(x.window_geometry(dot)["width"], 144)


class WindowOperations(unittest.TestCase):
    def test_operations_by_label_from_another_thread(self):
        # The control socket is served by a thread of its own: every operation here has to
        # carry itself onto the main thread.
        with XSession("fw-window-ops", wm=True) as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("dot")
            op = lambda label, action, **kw: control.request("window", window=label, action=action, **kw)  # noqa: E731

            self.assertTrue(op("dot", "move", x=200, y=150)["ok"])
            self.assertTrue(op("dot", "show")["ok"])
            dot = x.wait_for_window("dot")
            wait_until(lambda: op("dot", "query")["x"] == 200, what="the dot's new place")
            query = op("dot", "query")
            self.assertEqual((query["x"], query["y"], query["width"], query["height"]), (200, 150, 72, 72))
            self.assertTrue(query["visible"])
            geometry = x.window_geometry(dot)
            self.assertEqual((geometry["x"], geometry["y"]), (200, 150))

            self.assertTrue(op("panel", "resize", width=500, height=640)["ok"])
            self.assertTrue(op("panel", "show")["ok"])
            x.wait_for_window("panel")
            wait_until(lambda: op("panel", "query")["width"] == 500, what="the panel's new size")
            self.assertEqual(op("panel", "query")["height"], 640)

            self.assertTrue(op("dot", "hide")["ok"])
            wait_until(lambda: x.window_geometry(dot)["map_state"] == "IsUnMapped", what="the dot to hide")
            self.assertFalse(op("dot", "query")["visible"])

            # Focus with a real timestamp: the window manager gives chat the focus back from
            # another client, and un-minimising brings it back from the taskbar.
            chat = x.wait_for_window("chat")
            x.spawn(["xterm", "-title", "other"], name="xterm")
            xterm = wait_until(lambda: (x.run(["xdotool", "search", "--name", "^other$"], check=False)
                                        .stdout.split() or [None])[0], what="xterm")
            wait_until(lambda: x.active_window() == int(xterm), what="xterm to be active")
            self.assertFalse(op("chat", "query")["focused"])
            self.assertTrue(op("chat", "focus")["ok"])
            wait_until(lambda: x.active_window() == chat, what="chat to take the focus")
            wait_until(lambda: op("chat", "query")["focused"], what="chat to report the focus")

            x.run(["xdotool", "windowminimize", str(chat)])
            wait_until(lambda: op("chat", "query")["minimized"], what="chat to be minimised")
            self.assertTrue(op("chat", "unminimize")["ok"])
            wait_until(lambda: not op("chat", "query")["minimized"], what="chat to come back")

            # Asking for a window that is not there is an answer, not a crash.
            self.assertFalse(control.request("window", window="nowhere", action="query")["ok"])

    def test_the_overlay_is_made_at_run_time_with_the_same_setup(self):
        with XSession("fw-overlay") as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            spec = dict(label="overlay", url="index.html#/overlay", x=0, y=0, width=1920, height=1080,
                        transparent=True, decorations=False, always_on_top=True, skip_taskbar=True)
            self.assertEqual(control.request("create_window", **spec), {"ok": True})
            overlay = x.wait_for_window("overlay")
            control.wait_ready("overlay")
            self.assertEqual(x.window_geometry(overlay)["depth"], 32)
            self.assertEqual(control.eval("overlay", "return window.__NIMRA_IPC__.label"), "overlay")
            # Its grants apply from its first page: it may subscribe like the others.
            self.assertIsInstance(control.eval(
                "overlay", "return await window.__NIMRA_IPC__.listen('nimra://hotkey', () => {})"), int)
            # One window per label.
            again = control.request("create_window", **spec)
            self.assertFalse(again["ok"])
            self.assertIn("already exists", again["error"])
            self.assertTrue(control.request("window", window="overlay", action="close")["ok"])
            wait_until(lambda: not control.request("state", window="overlay")["exists"], what="the overlay to go")
            self.assertEqual(x.windows_with_role("overlay"), [])
            # Gone means gone: a new one can be made under the same label.
            self.assertEqual(control.request("create_window", **spec), {"ok": True})
            x.wait_for_window("overlay")

            # Made ahead of its use, hidden, it loads its page only once it is shown.
            self.assertTrue(control.request("window", window="overlay", action="close")["ok"])
            wait_until(lambda: not control.request("state", window="overlay")["exists"], what="the overlay to go")
            self.assertEqual(control.request("create_window", **spec, visible=False, page_waits_for_show=True),
                             {"ok": True})
            time.sleep(2.0)  # past the start's hold on hidden pages, which this one does not follow
            state = control.request("state", window="overlay")
            self.assertEqual((state["exists"], state["uri"], state["ready"]), (True, "", False))
            self.assertTrue(control.request("window", window="overlay", action="show")["ok"])
            control.wait_ready("overlay")
            self.assertEqual(control.eval("overlay", "return window.__NIMRA_IPC__.label"), "overlay")


class PartlyClearPages(unittest.TestCase):
    # A red square on an otherwise clear page, placed where the test says.
    SQUARE = """
      document.documentElement.style.background = 'transparent';
      document.body.style.background = 'transparent';
      document.body.innerHTML = '<div id="square" style="position:fixed;width:100px;height:100px;background:#ff0000"></div>';
      const square = document.getElementById('square');
      square.style.left = '%dpx';
      square.style.top = '%dpx';
      return true"""

    def pixel(self, x, png, at):
        done = subprocess.run(["convert", str(png), "-crop", f"1x1+{at[0]}+{at[1]}", "-depth", "8", "rgb:-"],
                              capture_output=True, check=True, env=x.env)
        return tuple(done.stdout)

    def test_a_clear_window_hidden_at_start_shows_the_desktop_where_its_page_no_longer_paints(self):
        # The panel starts hidden. Shown, its page paints a square, then moves it: where the
        # square was, the desktop shows again, not what the page painted before.
        with XSession("fw-clear-pages", wm=True, compositor=True) as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("panel")
            old, new = (120 + 50, 120 + 50), (120 + 50, 500 + 50)  # the square's centre, on the screen
            before = self.pixel(x, x.screenshot(x.logdir / "clear-before.png"), old)
            self.assertTrue(control.request("window", window="panel", action="move", x=100, y=100)["ok"])
            self.assertTrue(control.request("window", window="panel", action="show")["ok"])
            panel = x.wait_for_window("panel")
            wait_until(lambda: (x.window_geometry(panel)["x"], x.window_geometry(panel)["y"]) == (100, 100),
                       what="the panel in place")
            control.eval("panel", self.SQUARE % (20, 20))
            wait_until(lambda: self.pixel(x, x.screenshot(x.logdir / "clear-square.png"), old) == (255, 0, 0),
                       what="the square on the screen")
            control.eval("panel", "const s = document.getElementById('square'); s.style.top = '400px'; return true")
            wait_until(lambda: self.pixel(x, x.screenshot(x.logdir / "clear-moved.png"), new) == (255, 0, 0),
                       what="the square in its new place")
            time.sleep(0.5)  # a frame or two more, should the old place still be catching up
            self.assertEqual(self.pixel(x, x.screenshot(x.logdir / "clear-moved.png"), old), before)


class Dragging(unittest.TestCase):
    PROBE = """
      document.body.innerHTML = '<div id="probe" style="position:fixed;inset:0;background:#2563eb"></div>';
      window.__log = [];
      const probe = document.getElementById('probe');
      probe.addEventListener('mousedown', (e) => {
        window.__log.push(['down', e.screenX, e.screenY]);
        window.__NIMRA_IPC__.invoke('plugin:window|start_dragging').then(
          () => window.__log.push(['dragging']), (err) => window.__log.push(['refused', String(err)]));
      });
      probe.addEventListener('mouseup', (e) => window.__log.push(['up', e.screenX, e.screenY]));
      probe.addEventListener('click', () => window.__log.push(['click']));
      return true"""

    def test_dragging_moves_the_window_and_a_press_without_movement_stays_a_click(self):
        with XSession("fw-drag", wm=True) as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("dot")
            control.request("window", window="dot", action="move", x=300, y=300)
            control.request("window", window="dot", action="show")
            dot = x.wait_for_window("dot")
            wait_until(lambda: x.window_geometry(dot)["x"] == 300, what="the dot in place")
            control.eval("dot", self.PROBE)

            # Press and release in place: the page sees its click, the window stays.
            x.run(["xdotool", "mousemove", "336", "336"])
            time.sleep(0.2)
            x.run(["xdotool", "mousedown", "1"])
            time.sleep(0.3)
            x.run(["xdotool", "mouseup", "1"])
            log = wait_until(lambda: (lambda l: l if ["click"] in l else None)(control.eval("dot", "return window.__log")),
                             what="the click")
            self.assertIn(["down", 336, 336], log)
            self.assertIn(["up", 336, 336], log)
            geometry = x.window_geometry(dot)
            self.assertEqual((geometry["x"], geometry["y"]), (300, 300))

            # Press, move 150 right and 80 down, release: the window follows the pointer and
            # the page still gets its release at the new place.
            control.eval("dot", "window.__log = []; return true")
            x.run(["xdotool", "mousedown", "1"])
            wait_until(lambda: ["dragging"] in control.eval("dot", "return window.__log"), what="the drag to start")
            for step in range(1, 11):
                x.run(["xdotool", "mousemove", str(336 + 15 * step), str(336 + 8 * step)])
                time.sleep(0.03)
            wait_until(lambda: x.window_geometry(dot)["x"] == 450, what="the dot to follow the pointer")
            x.run(["xdotool", "mouseup", "1"])
            log = wait_until(lambda: (lambda l: l if any(e[0] == "up" for e in l) else None)(
                control.eval("dot", "return window.__log")), what="the release")
            self.assertIn(["up", 486, 416], log)
            geometry = x.window_geometry(dot)
            self.assertEqual((geometry["x"], geometry["y"]), (450, 380))
            # Moving the pointer afterwards, button up, moves nothing.
            x.run(["xdotool", "mousemove", "700", "700"])
            time.sleep(0.3)
            self.assertEqual(x.window_geometry(dot)["x"], 450)
            query = control.request("window", window="dot", action="query")
            self.assertEqual((query["x"], query["y"]), (450, 380))


class StartOrder(unittest.TestCase):
    def test_a_window_shown_during_its_first_paint_comes_up_managed_like_any_other(self):
        # A hidden page's first paint happens in a window the window manager never sees; a show
        # meanwhile ends it, and the window comes up framed by the window manager and on screen.
        with XSession("fw-prepaint", wm=True) as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            panel = x.wait_for_window("panel", visible=False)

            def framed():
                tree = x.run(["xwininfo", "-tree", "-id", str(panel)]).stdout
                return "(the root window)" not in re.search(r"Parent window id: .*", tree).group(0)

            seen = wait_until(lambda: x.window_geometry(panel)["map_state"] == "IsViewable", timeout=30,
                              interval=0.005, what="the panel's first paint")
            self.assertTrue(seen)
            first_paint = x.window_geometry(panel)
            self.assertTrue(first_paint["override_redirect"])
            self.assertFalse(framed())
            self.assertFalse(control.request("state", window="panel")["visible"])

            self.assertTrue(control.request("window", window="panel", action="show")["ok"])
            x.wait_for_window("panel")
            self.assertFalse(x.window_geometry(panel)["override_redirect"])
            wait_until(framed, what="the window manager to frame the panel")
            self.assertTrue(control.request("state", window="panel")["visible"])

            # Hidden again, it stays hidden: a window paints before its first show only once.
            self.assertTrue(control.request("window", window="panel", action="hide")["ok"])
            wait_until(lambda: x.window_geometry(panel)["map_state"] == "IsUnMapped", what="the panel to hide")
            time.sleep(1.0)
            self.assertEqual(x.window_geometry(panel)["map_state"], "IsUnMapped")
            self.assertTrue(shell.alive())

    def test_hidden_pages_wait_for_the_chat_page_and_a_window_shown_meanwhile_loads_at_once(self):
        with XSession("fw-start-order") as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            # The chat page is on its way; the hidden windows exist, their pages not yet begun
            # (the web process is still starting, and they wait beyond the chat page's start).
            at_start = {label: control.request("state", window=label) for label in LABELS}
            self.assertTrue(all(state["exists"] for state in at_start.values()), at_start)
            self.assertEqual(at_start["chat"]["uri"], "app://localhost/index.html#/chat")
            for label in ("dot", "panel", "dashboard"):
                self.assertEqual(at_start[label]["uri"], "", f"{label} began its page before the chat page")

            # A hidden window that is shown does not wait with the others.
            self.assertTrue(control.request("window", window="panel", action="show")["ok"])
            self.assertEqual(control.request("state", window="panel")["uri"], "app://localhost/index.html#/panel")
            self.assertEqual(control.request("state", window="dashboard")["uri"], "")

            # Once the chat page has started, every page loads, each once, hidden ones included.
            control.wait_ready("chat")
            for label in LABELS:
                control.wait_ready(label, timeout=30)
                state = control.request("state", window=label)
                self.assertEqual(state["uri"], f"app://localhost/index.html#/{label}")
                self.assertEqual(state["ready_count"], 1)
                self.assertEqual(control.eval(label, "return window.__NIMRA_IPC__.label"), label)
            self.assertFalse(control.request("state", window="dashboard")["visible"])

    def test_a_hidden_window_gets_its_view_only_when_its_page_loads(self):
        # A view is a page in the one web process from the moment it is made: made beside the
        # chat's at start, the three hidden ones took that process from the chat page's start.
        with XSession("fw-start-views") as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            at_start = {label: control.request("state", window=label) for label in LABELS}
            self.assertTrue(at_start["chat"]["view"])
            for label in ("dot", "panel", "dashboard"):
                self.assertTrue(at_start[label]["exists"], label)
                self.assertFalse(at_start[label]["view"], f"{label} made its view before its page loads")

            # The dot holds its size without its view, a size asked for meanwhile included, and
            # keeps it once its view is in it.
            dot = x.wait_for_window("dot", visible=False)
            size = lambda: (lambda g: (g["width"], g["height"]))(x.window_geometry(dot))  # noqa: E731
            self.assertEqual(size(), (72, 72))
            query = control.request("window", window="dot", action="query")
            self.assertEqual((query["width"], query["height"]), (72, 72))
            self.assertTrue(control.request("window", window="dot", action="resize", width=96, height=96)["ok"])
            self.assertTrue(control.request("window", window="dot", action="show")["ok"])
            self.assertTrue(control.request("state", window="dot")["view"])
            self.assertEqual(control.request("state", window="dot")["uri"], "app://localhost/index.html#/dot")
            x.wait_for_window("dot")
            control.wait_ready("dot")
            wait_until(lambda: size() == (96, 96), what="the dot at 96 x 96")
            query = control.request("window", window="dot", action="query")
            self.assertEqual((query["width"], query["height"]), (96, 96))
            self.assertEqual(control.eval("dot", "return [innerWidth, innerHeight]"), [96, 96])

            # The others get theirs as their pages load, once the chat page has started.
            self.assertFalse(control.request("state", window="dashboard")["view"])
            for label in LABELS:
                control.wait_ready(label, timeout=30)
                self.assertTrue(control.request("state", window=label)["view"], label)
            self.assertFalse(control.request("state", window="dashboard")["visible"])

    def test_the_hidden_pages_start_one_after_another(self):
        # Started together, the three hidden pages held the one web process for up to 400 ms,
        # and a hotkey pressed meanwhile reached the pages only after all of it.
        # When each began, as the shell tells it: a window's address is set as its load starts.
        with XSession("fw-start-steps") as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            began = {}
            deadline = time.monotonic() + 30
            while len(began) < 3 and time.monotonic() < deadline:
                for label in ("dot", "panel", "dashboard"):
                    if label not in began and control.request("state", window=label)["uri"]:
                        began[label] = time.monotonic()
                time.sleep(0.005)
            self.assertEqual(len(began), 3, f"only these pages began: {sorted(began)}")
            order = sorted(began, key=began.get)
            apart = [round((began[later] - began[earlier]) * 1000) for earlier, later in zip(order, order[1:])]
            # 250 ms apart, less what it takes to see them
            self.assertTrue(all(ms >= 150 for ms in apart), f"{order} began {apart} ms apart")
            for label in LABELS:
                control.wait_ready(label, timeout=30)


class ShownOncePainted(unittest.TestCase):
    """A window whose page is up maps with an empty shape and gets it back once its page has
    painted what it holds. Once the page says so, the view's next draw ends the wait, and a
    page with nothing more to paint still draws one frame after its answer: it does not keep
    its window empty until a deadline."""

    ROUNDS = 6

    def unveils(self, compositor):
        with XSession(f"fw-unveil-{'c' if compositor else 'p'}", wm=True, compositor=compositor) as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            seen = []

            def show_and_hide(label):
                self.assertTrue(control.request("window", window=label, action="show")["ok"])
                state = wait_until(lambda: (lambda s: s if s["showing"] == "shown" else None)(
                    control.request("state", window=label)), what=f"the {label} window shown")
                self.assertTrue(control.request("window", window=label, action="hide")["ok"])
                wait_until(lambda: control.request("state", window=label)["showing"] == "hidden",
                           what=f"the {label} window hidden")
                return state["unveiled"]

            for label in ("panel", "dashboard"):
                control.wait_ready(label)
                # Right after start a page's first shows may find it still busy with its first
                # frames, too busy to answer before the deadline: it is shown until it answers in
                # time once, then counted.
                warm = [show_and_hide(label)]
                while warm[-1] != "at a draw" and len(warm) < 12:
                    warm.append(show_and_hide(label))
                self.assertEqual(warm[-1], "at a draw", f"the {label} page never answered in time: {warm}")
                seen.extend((label, show_and_hide(label)) for _ in range(self.ROUNDS))
            self.assertTrue(shell.alive())
            return seen

    def check(self, compositor):
        seen = self.unveils(compositor)
        self.assertEqual(len(seen), 2 * self.ROUNDS)
        # A page too busy to answer before the deadline (a loaded machine) is shown at it, as it
        # should; what is tested is the wait after a page's answer. With nothing to draw after
        # its answer, 5 of these 12 shows waited it out; a frame that comes late on a machine
        # busy with other work may make one or two do so.
        waited = [label for label, how in seen if how == "answered, at the deadline"]
        self.assertLessEqual(len(waited), 2, seen)
        self.assertGreater(sum(how == "at a draw" for _, how in seen), self.ROUNDS, seen)

    def test_a_painted_page_is_unveiled_at_the_views_next_draw_with_a_compositor(self):
        self.check(compositor=True)

    def test_a_painted_page_is_unveiled_at_the_views_next_draw_without_a_compositor(self):
        self.check(compositor=False)


if __name__ == "__main__":
    unittest.main()
