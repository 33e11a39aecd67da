"""Global hotkeys of the real shell under Xvfb: registration lines when other programs hold
combinations, and key presses from xdotool reaching the handler (the dashboard opens, the
quick-ask panel comes up at push-to-talk's start and stop)."""

import json
import os
import signal
import time
import unittest

from nimra_harness import XSession, descendants, process_name, wait_until

GRAB_KEYS = os.environ.get("NIMRA_GRAB_KEYS", "nimra_grab_keys")

COMBOS = {
    "panel": "ctrl+shift+space",
    "capture": "ctrl+shift+s",
    "look": "ctrl+alt+l",
    "dashboard": "ctrl+alt+d",
    "kill": "ctrl+shift+Escape",
}
SHOWN = {
    "panel": "Ctrl+Shift+Space",
    "capture": "Ctrl+Shift+S",
    "look": "Ctrl+Alt+L",
    "dashboard": "Ctrl+Alt+D",
    "kill": "Ctrl+Shift+Escape",
}


def hotkey_lines(shell, stream):
    return [line for line in shell.lines(stream) if "hotkey" in line]


class HotkeyRegistrationTest(unittest.TestCase):
    def start_with_taken(self, x, actions):
        grab = x.spawn([GRAB_KEYS, *(COMBOS[a] for a in actions)], name="grab_keys")
        wait_until(lambda: "grabbed" in grab.stdout() or not grab.alive(), what="the other program's grabs")
        self.assertTrue(grab.alive(), grab.stderr())
        shell = x.start_shell()
        shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
        return shell

    def test_all_five_taken_gives_five_failures_then_the_none_line(self):
        with XSession("hotkeys-all-taken") as x:
            shell = self.start_with_taken(x, list(COMBOS))
            expected = [f"nimra: could not register the {a} hotkey: {SHOWN[a]} is already taken by another program"
                        for a in COMBOS]
            expected.append("nimra: no global hotkeys could be registered")
            self.assertEqual([l for l in shell.lines("err") if "hotkey" in l], expected)
            self.assertEqual(hotkey_lines(shell, "out"), [])
            self.assertTrue(shell.alive())

    def test_only_look_taken(self):
        with XSession("hotkeys-look-taken") as x:
            shell = self.start_with_taken(x, ["look"])
            self.assertEqual(hotkey_lines(shell, "err"),
                             ["nimra: could not register the look hotkey: Ctrl+Alt+L is already taken by another program"])
            self.assertEqual(hotkey_lines(shell, "out"), ["nimra: hotkeys ready (panel, capture, dashboard, kill)"])
            out = shell.lines("out")
            self.assertLess(out.index("nimra: hotkeys ready (panel, capture, dashboard, kill)"),
                            out.index("nimra: desktop shell ready"))

    def test_nothing_taken_and_our_grabs_refuse_the_next_program(self):
        with XSession("hotkeys-free") as x:
            shell = x.start_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
            self.assertEqual(hotkey_lines(shell, "out"),
                             ["nimra: hotkeys ready (panel, capture, look, dashboard, kill)"])
            self.assertEqual(hotkey_lines(shell, "err"), [])
            # The shell now holds them, with every lock-key variant: another program is refused.
            late = x.run([GRAB_KEYS, "ctrl+alt+l"], check=False, timeout=10)
            self.assertEqual(late.returncode, 2, late.stderr)


# Records the hotkey and voice broadcasts that reach a page, in order, as "event:payload".
RECORD = """
window.__seen = [];
for (const name of ['nimra://hotkey', 'nimra://voice']) {
  await window.__NIMRA_IPC__.listen(name, (p) => {
    const payload = p && typeof p === 'object' && 'payload' in p ? p.payload : p;
    window.__seen.push(name.slice('nimra://'.length) + ':' + payload);
  });
}
return true;
"""
SEEN = "return window.__seen;"

# Makes the page's recorder refuse to be made, as WebKit's does when GStreamer lacks its
# recording elements, and counts the recorders asked for.
CANNOT_RECORD = """
window.__recorders = 0;
window.MediaRecorder = class {
  static isTypeSupported() { return true; }
  constructor() {
    window.__recorders++;
    throw new DOMException('The MediaRecorder is unsupported on this platform', 'NotSupportedError');
  }
};
return true;
"""


class HotkeyPressTest(unittest.TestCase):
    """xdotool goes through XTEST, so its keys take the same path as a keyboard's. The test
    variant of the shell lets a page record the broadcasts the handler sends."""

    def setUp(self):
        # A short name: the session's runtime folder holds sockets, whose paths are limited.
        self.x = XSession("hk-" + self._testMethodName.split("_")[1], wm=True).__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        # The shell starts the fake backend as its sidecar; its request log shows what the
        # pages asked for.
        self.backend_log = self.x.root / "backend-requests.jsonl"
        self.shell, self.control = self.x.start_test_shell(env={"NIMRA_FAKE_LOG": str(self.backend_log)})
        self.shell.wait_for_line(r"^nimra: hotkeys ready", timeout=30)
        self.shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
        self.control.wait_ready("chat")
        self.assertTrue(self.control.eval("chat", RECORD))

    def seen(self):
        return self.control.eval("chat", SEEN)

    def wait_seen(self, expected, what):
        wait_until(lambda: len(self.seen()) >= len(expected), what=what)
        time.sleep(0.3)  # nothing more may follow
        self.assertEqual(self.seen(), expected)

    def visible(self, role):
        return bool(self.x.windows_with_role(role, only_visible=True))

    def xdotool(self, *args):
        self.x.run(["xdotool", *args])

    def voice_done_calls(self):
        return self.control.request("invokes", command="voice_done")["count"]

    def requests(self, method, path):
        if not self.backend_log.exists():
            return []
        entries = [json.loads(line) for line in self.backend_log.read_text().splitlines() if line.strip()]
        return [e for e in entries if e["method"] == method and e["path"] == path]

    def test_each_broadcast_hotkey_once_per_press(self):
        self.xdotool("key", "ctrl+shift+s")
        self.xdotool("key", "ctrl+alt+l")
        # Held for a second: the server repeats the key, the action happens once.
        self.xdotool("keydown", "ctrl+shift+Escape")
        time.sleep(1.0)
        self.xdotool("keyup", "Escape", "shift", "ctrl")
        self.wait_seen(["hotkey:capture", "hotkey:look", "hotkey:kill"], "three broadcasts")

    def test_a_press_after_a_release_the_grab_never_heard_is_acted_on(self):
        # The desktop taking the keyboard while the keys are down (a permission dialog on
        # XWayland) ends the grab without a release. The X server's own grab break does the
        # same here: the key's release then goes to the focused window, not to the grab.
        self.x.run(["setxkbmap", "-option", "grab:break_actions"])
        self.xdotool("keydown", "ctrl+shift+Escape")
        self.wait_seen(["hotkey:kill"], "the first press")
        self.xdotool("keyup", "shift")
        self.xdotool("keydown", "alt", "KP_Divide")  # Ctrl+Alt+KP_Divide: the server ends every grab
        self.xdotool("keyup", "KP_Divide", "alt", "Escape", "ctrl")
        time.sleep(1.5)  # longer than the server repeats a key
        self.xdotool("key", "ctrl+shift+Escape")
        self.wait_seen(["hotkey:kill", "hotkey:kill"], "the next press")

    def test_kill_hotkey_reaches_every_loaded_page(self):
        # The application's root subscribes once it has mounted, which is when the chat
        # window's store first asks the backend for the pending approvals.
        wait_until(lambda: self.requests("GET", "/approvals"), timeout=30, what="the chat page's store")
        time.sleep(0.5)
        self.xdotool("key", "ctrl+shift+Escape")
        self.wait_seen(["hotkey:kill"], "the kill broadcast")
        # Each loaded window's page asks the backend to stop the running task.
        wait_until(lambda: self.requests("POST", "/security/kill"), what="a kill request from a page")
        time.sleep(1.0)
        self.assertLessEqual(len(self.requests("POST", "/security/kill")), 4)  # one per window at most
        self.assertTrue(self.shell.alive())

    def test_dashboard_hotkey_shows_the_dashboard_also_with_num_lock_on(self):
        self.assertFalse(self.visible("dashboard"))
        self.xdotool("key", "ctrl+alt+d")
        wait_until(lambda: self.visible("dashboard"), what="the dashboard window")
        self.xdotool("key", "Num_Lock")  # the grab has a variant for every lock key
        try:
            self.xdotool("key", "ctrl+alt+d")
            self.wait_seen(["hotkey:dashboard", "hotkey:dashboard"], "a press with Num Lock on")
        finally:
            self.xdotool("key", "Num_Lock")

    def test_hold_starts_and_the_release_stops_even_with_ctrl_lifted_first(self):
        self.xdotool("keydown", "ctrl+shift+space")
        self.wait_seen(["hotkey:panel", "voice:start"], "push-to-talk's start")
        wait_until(lambda: self.visible("panel"), what="the quick-ask panel")
        time.sleep(1.5)  # held well past the 400 ms hold threshold, also when the press was seen late
        self.xdotool("keyup", "ctrl")
        self.xdotool("keyup", "shift")
        self.assertEqual(self.seen(), ["hotkey:panel", "voice:start"])
        self.xdotool("keyup", "space")
        self.wait_seen(["hotkey:panel", "voice:start", "hotkey:panel", "voice:stop"], "push-to-talk's stop")

    def test_double_press_starts_hands_free_and_the_second_press_stops(self):
        self.xdotool("key", "ctrl+shift+space")  # a tap: listening goes on hands-free
        self.wait_seen(["hotkey:panel", "voice:start"], "push-to-talk's start")
        time.sleep(1.0)  # well past the 200 ms re-press gap, however late the first press was seen
        self.xdotool("key", "ctrl+shift+space")
        self.wait_seen(["hotkey:panel", "voice:start", "hotkey:panel", "voice:stop"], "push-to-talk's stop")


    def test_a_held_key_does_not_listen_again_after_recording_failed(self):
        # The panel's page cannot record, as on a machine without GStreamer's recording
        # plugins: its recorder refuses to be made, so the panel ends listening (voice_done)
        # while the key is still held, and the server keeps repeating the key.
        self.control.wait_ready("panel")
        self.assertTrue(self.control.eval("panel", CANNOT_RECORD))
        done_before = self.voice_done_calls()
        self.xdotool("keydown", "ctrl+shift+space")
        self.wait_seen(["hotkey:panel", "voice:start"], "push-to-talk's start")
        wait_until(lambda: self.voice_done_calls() > done_before, timeout=30, what="the panel to give up listening")
        time.sleep(2.5)  # well past the server's auto-repeat delay (660 ms) at 25 repeats a second
        self.xdotool("keyup", "space", "shift", "ctrl")
        time.sleep(0.5)
        self.assertEqual(self.seen(), ["hotkey:panel", "voice:start"])
        self.assertEqual(self.voice_done_calls() - done_before, 1)
        self.assertEqual(self.control.eval("panel", "return window.__recorders;"), 1)
        error = self.control.eval("panel", "return document.querySelector('.chat__voice-error')?.title ?? null;")
        self.assertRegex(error or "", r"^This system cannot record audio")
        self.assertFalse(self.control.eval("panel", "return await window.__NIMRA_IPC__.invoke('voice_state', {});"))
        self.assertEqual(self.requests("POST", "/voice/transcribe"), [])
        # Still usable: a new press after the release starts listening again, once.
        self.xdotool("keydown", "ctrl+shift+space")
        self.wait_seen(["hotkey:panel", "voice:start"] * 2, "a new press's start")
        self.xdotool("keyup", "space", "shift", "ctrl")
        wait_until(lambda: self.voice_done_calls() - done_before == 2, timeout=30, what="the second attempt to end")
        self.assertEqual(self.control.eval("panel", "return window.__recorders;"), 2)


# What the panel shows of push-to-talk: recording (the level wave) and armed (its hint), or
# not listening at all.
PANEL_VOICE = """
  if (document.querySelector('.chat__voice-error')) return 'error';
  if (!document.querySelector('.wave')) return 'not listening';
  return document.querySelector('.listening__hint')?.textContent ?? 'no hint';"""
ARMED_HINT = "Let go of Ctrl+Shift+Space (or press it again) to send · Esc to cancel"


class PushToTalkAtStartTest(unittest.TestCase):
    """Push-to-talk held right at "nimra: desktop shell ready", while the panel's page is still
    loading: it takes the voice events only once it has subscribed, and by then the user has
    let go. The hold is taken as a tap: the panel listens hands-free as soon as it can, and the
    user, seeing the microphone on, speaks again and presses once more to send."""

    def test_a_hold_ended_before_the_panel_could_listen_listens_hands_free(self):
        x = XSession("hk-ptt-start", wm=True).__enter__()
        self.addCleanup(x.__exit__, None, None, None)
        log = x.root / "backend-requests.jsonl"
        shell, control = x.start_test_shell(env={"NIMRA_FAKE_LOG": str(log)})
        shell.wait_for_line(r"^nimra: desktop shell ready$", timeout=30)
        # The pages share one web process, which at start is busy loading them; held up for the
        # length of the hold, it cannot let the panel's page subscribe before the release, however
        # fast this machine loads it. On a busy machine the shell may not have started it yet.
        pages = wait_until(lambda: [p for p in descendants(shell.pid) if process_name(p).startswith("WebKitWebProc")],
                           what="the web process")
        for pid in pages:
            os.kill(pid, signal.SIGSTOP)
        try:
            self.assertFalse(control.request("state", window="panel")["ready"], "the panel's page already loaded")
            x.run(["xdotool", "keydown", "ctrl+shift+space"])
            time.sleep(0.8)
            x.run(["xdotool", "keyup", "space", "shift", "ctrl"])
            time.sleep(0.2)  # the release handled
            self.assertEqual(control.request("state", window="panel")["events_delivered"], 0)
        finally:
            for pid in pages:
                os.kill(pid, signal.SIGCONT)

        wait_until(lambda: control.try_eval("panel", PANEL_VOICE) == ARMED_HINT, timeout=40,
                   what="the panel to listen for push-to-talk")
        time.sleep(1.5)  # and it goes on listening
        self.assertEqual(control.try_eval("panel", PANEL_VOICE), ARMED_HINT)
        self.assertTrue(control.eval("panel", "return await window.__NIMRA_IPC__.invoke('voice_state', {});"))
        self.assertEqual(control.request("invokes", command="voice_done")["count"], 0)

        # The next press ends it, and what was said goes out.
        x.run(["xdotool", "key", "ctrl+shift+space"])

        def chats():
            if not log.exists():
                return []
            entries = [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
            return [e for e in entries if e["method"] == "POST" and e["path"] == "/chat"]

        sent = wait_until(chats, timeout=30, what="the spoken question")
        self.assertEqual([c["body"]["message"] for c in sent], ["transcribed by the fake backend"])
        wait_until(lambda: control.try_eval("panel", PANEL_VOICE) == "not listening", what="the panel to stop")
        self.assertFalse(control.eval("panel", "return await window.__NIMRA_IPC__.invoke('voice_state', {});"))

if __name__ == "__main__":
    unittest.main()
