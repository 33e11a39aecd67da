"""Run and exit: the failures before the event loop (status 101, no window), the signals that
end the shell through its normal exit, the restart that executes the program anew, one shell
per session, and a shell nobody listens to."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from nimra_harness import NIMRA_BIN, NIMRA_TEST_BIN, XSession, wait_until

EXIT_LINE = r"^nimra: test: run event exit with windows chat dot panel dashboard$"


class FatalBeforeTheLoop(unittest.TestCase):
    def test_no_display_is_a_build_failure_with_101(self):
        with XSession("fw-no-display") as x:
            env = {k: v for k, v in x.env.items() if k != "DISPLAY"}
            run = subprocess.run([str(NIMRA_BIN)], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 101)
            self.assertEqual(run.stderr, "nimra: error while running the Nimra desktop shell: "
                                         "cannot open the display (DISPLAY is not set)\n")
            self.assertEqual(run.stdout, "")
            env["DISPLAY"] = ":9"  # nothing there
            run = subprocess.run([str(NIMRA_BIN)], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 101)
            self.assertEqual(run.stderr, "nimra: error while running the Nimra desktop shell: "
                                         "cannot open the display :9\n")

    def test_a_broken_context_ends_with_101_before_any_window(self):
        cases = {
            "version": "nimra: the generated context panicked during its creation: "
                       "invalid version: \"0.1\" is not a semantic version\n",
            "panic": "nimra: the generated context panicked during its creation: a fault put in by the test\n",
        }
        with XSession("fw-broken-context") as x:
            for fault, line in cases.items():
                env = {**x.env, "NIMRA_TEST_CONTEXT_FAULT": fault}
                run = subprocess.run([str(NIMRA_TEST_BIN)], env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 101, fault)
                self.assertEqual(run.stderr, line, fault)
                self.assertEqual(run.stdout, "", fault)
                self.assertEqual(x.run(["xdotool", "search", "--name", "^Nimra$"], check=False).stdout, "", fault)


class Exit(unittest.TestCase):
    def test_signals_end_the_shell_with_0_through_the_exit_event(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), XSession(f"fw-signal-{sig.name.lower()}") as x:
                shell, _ = x.start_test_shell()
                shell.wait_for_line(r"^nimra: desktop shell ready$")
                shell.signal(sig)
                self.assertEqual(shell.wait(15), 0)
                lines = shell.lines()
                # Exit is delivered while every window still exists, then they are torn down.
                exit_at = lines.index("nimra: test: run event exit with windows chat dot panel dashboard")
                self.assertEqual(lines[exit_at + 1], "nimra: test: run event exited with windows")

    def test_an_exit_code_asked_for_is_the_process_status(self):
        with XSession("fw-exit-code") as x:
            shell, control = x.start_test_shell()
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.request("exit", code=3)
            self.assertEqual(shell.wait(15), 3)
            self.assertRegex(shell.stdout(), EXIT_LINE[1:-1])

    def test_a_closed_output_stream_changes_nothing(self):
        # The shell has no console: with nobody reading its output, writing a log line must
        # neither fail nor kill it.
        with XSession("fw-no-console") as x:
            read_end, write_end = os.pipe()
            os.close(read_end)
            shell = subprocess.Popen([str(NIMRA_BIN)], env=x.env, stdin=subprocess.DEVNULL, stdout=write_end,
                                     stderr=write_end, start_new_session=True)
            os.close(write_end)
            try:
                x.wait_for_window("chat")
                time.sleep(1)
                self.assertIsNone(shell.poll())
                os.kill(shell.pid, signal.SIGTERM)
                self.assertEqual(shell.wait(15), 0)
            finally:
                if shell.poll() is None:
                    os.killpg(shell.pid, signal.SIGKILL)
                    shell.wait()


class Restart(unittest.TestCase):
    def test_restart_runs_the_exit_path_then_the_program_anew_with_the_same_arguments(self):
        with XSession("fw-restart") as x:
            shell, control = x.start_test_shell(args=("--keep-me",))
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("chat")
            # Put off a little, so the control socket's answer gets out before the restart.
            control.eval("chat", "setTimeout(() => window.__NIMRA_IPC__.invoke('plugin:process|restart'), 300); return 1")
            # The same process, executed anew: Exit first, then a second start.
            wait_until(lambda: shell.stdout().count("nimra: desktop shell ready") == 2, timeout=30,
                       what="the second start")
            lines = shell.lines()
            self.assertLess(lines.index("nimra: test: run event exit with windows chat dot panel dashboard"),
                            len(lines) - 1 - lines[::-1].index("nimra: desktop shell ready"))
            self.assertTrue(shell.alive())
            args = open(f"/proc/{shell.pid}/cmdline", "rb").read().split(b"\0")[:-1]
            self.assertEqual(args, [str(NIMRA_TEST_BIN).encode(), b"--keep-me"])
            # It is a whole shell again, still the only one in the session.
            x.wait_for_window("chat")
            second = x.start_shell(name="second")
            self.assertEqual(second.wait(15), 0)
            self.assertNotIn("could not check for a running instance", shell.stderr())

    def test_restart_after_the_executable_was_replaced_starts_the_new_one(self):
        with XSession("fw-restart-replaced") as x:
            folder = x.root / "install"
            folder.mkdir()
            installed = folder / "nimra"
            shutil.copy2(NIMRA_TEST_BIN, installed)
            shell, control = x.start_test_shell(binary=installed)
            shell.wait_for_line(r"^nimra: desktop shell ready$")
            control.wait_ready("chat")
            # An update replaces the file atomically; the running process keeps the old one.
            marker = x.root / "new-version-started"
            replacement = folder / "nimra.new"
            replacement.write_text(f"#!/bin/sh\ntouch {marker}\nexec {NIMRA_TEST_BIN} \"$@\"\n")
            replacement.chmod(0o755)
            os.rename(replacement, installed)
            control.eval("chat", "setTimeout(() => window.__NIMRA_IPC__.invoke('plugin:process|restart'), 300); return 1")
            wait_until(marker.exists, timeout=30, what="the replaced executable to start")
            wait_until(lambda: shell.stdout().count("nimra: desktop shell ready") == 2, timeout=30,
                       what="the new version to be ready")


class SingleInstance(unittest.TestCase):
    def test_a_second_launch_focuses_the_first_and_ends_with_0(self):
        with XSession("fw-single", wm=True) as x:
            first = x.start_shell()
            first.wait_for_line(r"^nimra: desktop shell ready$")
            chat = x.wait_for_window("chat")
            x.spawn(["xterm", "-title", "other"], name="xterm")
            xterm = int(wait_until(lambda: (x.run(["xdotool", "search", "--name", "^other$"], check=False)
                                            .stdout.split() or [None])[0], what="xterm"))
            wait_until(lambda: x.active_window() == xterm, what="xterm to be active")
            x.run(["xdotool", "windowminimize", str(chat)])
            wait_until(lambda: "Iconic" in x.xprop(chat, "WM_STATE"), what="chat to be minimised")

            second = x.start_shell(name="second")
            self.assertEqual(second.wait(15), 0)
            self.assertEqual(second.stdout(), "")
            wait_until(lambda: x.active_window() == chat, what="the first shell's chat to take the focus")
            self.assertIn("Normal", x.xprop(chat, "WM_STATE"))
            self.assertEqual(len(x.windows_with_role("chat")), 1)
            self.assertTrue(first.alive())

            # Once the first has ended, a launch is a shell of its own again.
            first.signal(signal.SIGTERM)
            self.assertEqual(first.wait(15), 0)
            third = x.start_shell(name="third")
            third.wait_for_line(r"^nimra: desktop shell ready$")


if __name__ == "__main__":
    unittest.main()
