"""Each window's page loads its own window's view and no other's, from a copy of the page that
asks for that view's scripts and stylesheets at once; and every subscription a page makes as it
starts is made before it tells the shell so (what the shell kept for it meanwhile is handed to
those subscriptions only)."""

import re
import time
import unittest

from nimra_harness import XSession, wait_until

KINDS = ("chat", "dot", "panel", "dashboard", "overlay")
# The scripts the page asked for: its own and those the view's loading added.
SCRIPTS = """
  return [...document.querySelectorAll('script[src], link[rel=modulepreload]')]
    .map((e) => new URL(e.src || e.href).pathname);"""
# Whether the window shows its view (not the failure notice, not an empty root).
SHOWN = """
  return !!document.getElementById('root').firstElementChild && !document.querySelector('[data-view-failed]');"""
# Events every page subscribes to as it starts, and those of one window's own view or root.
EVERY_PAGE = {"nimra://hotkey", "nimra://look", "nimra://selection", "nimra://selection-ended", "nimra://dot-enabled"}
OWN = {"panel": {"nimra://voice"}, "dashboard": {"nimra://route"}}


def view_of(path):
    """The window kind whose view module a script path is, or None."""
    # The build names a chunk "<name>-<hash>.js"; its eight-character hash may hold dashes too.
    named = re.fullmatch(r"/assets/(.+)-[A-Za-z0-9_-]{8}\.js", path)
    return named.group(1) if named and named.group(1) in KINDS else None


class WindowPages(unittest.TestCase):
    def test_every_window_loads_its_own_view_only_and_subscribes_before_it_starts(self):
        with XSession("fw-window-pages", wm=True) as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("chat", timeout=30)
            answer = control.eval("chat", "await window.__NIMRA_IPC__.invoke('open_overlay'); return 1")
            self.assertEqual(answer, 1)
            for kind in KINDS:
                control.wait_ready(kind, timeout=30)
                wait_until(lambda: control.request("state", window=kind).get("started"), timeout=30,
                           what=f"the {kind} page to start")
                wait_until(lambda: control.try_eval(kind, SHOWN), timeout=30, what=f"the {kind} window's view")
            time.sleep(1.5)  # a subscription made after the start would have come by now
            for kind in KINDS:
                with self.subTest(kind):
                    state = control.request("state", window=kind)
                    self.assertEqual(state["uri"], f"app://localhost/index.html#/{kind}")
                    self.assertEqual(state["subscribed_after_start"], [])
                    self.assertLessEqual(EVERY_PAGE | OWN.get(kind, set()), set(state["subscribed_before_start"]))
                    scripts = control.eval(kind, SCRIPTS)
                    self.assertEqual({view_of(s) for s in scripts} - {None}, {kind}, scripts)
                    # Asked for by the page itself, beside its script: none added by the view's
                    # loading once the script ran.
                    self.assertEqual(len(scripts), len(set(scripts)), scripts)
            self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
