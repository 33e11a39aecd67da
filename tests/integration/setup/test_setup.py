"""`make run` installs what building and running the shell need; `make test` installs the test
layers' programs as well. Read from the install script's own lists and from make's dry runs."""

import json
import os
import re
import subprocess
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("NIMRA_SOURCE_DIR", Path(__file__).resolve().parents[3]))
SCRIPT = SOURCE / "scripts" / "install-deps.sh"

# Programs and libraries that only the tests and benchmarks start or link: none of them belongs
# on the machine of a user who builds and runs the shell.
TEST_ONLY = [
    "chromium", "webkit2gtk-driver", "sway", "xwayland", "xdg-desktop-portal", "xdg-desktop-portal-wlr",
    "pipewire", "wireplumber", "foot", "wtype", "grim", "flameshot", "xfce4-panel", "tint2", "trayer",
    "dunst", "openbox", "xcompmgr", "xterm", "xvfb", "xdotool", "surf", "imagemagick", "minisign",
    "libgtest-dev", "libgmock-dev", "libxtst-dev", "python3-dbus",
]


def packages(*args):
    out = subprocess.run(["sh", str(SCRIPT), *args, "--list"], capture_output=True, text=True, check=True,
                         timeout=30).stdout
    return out.split()


def make_dry_run(target):
    # A dry run from a copy of the Makefile alone, so that no prerequisite of this tree is
    # looked at and nothing runs.
    return subprocess.run(["make", "-n", "-B", "-f", str(SOURCE / "Makefile"), "-C", str(SOURCE), target],
                          capture_output=True, text=True, check=True, timeout=30).stdout


class InstallSets(unittest.TestCase):
    def test_the_run_set_holds_no_test_program(self):
        run = packages()
        self.assertEqual([p for p in TEST_ONLY if p in run], [])
        for needed in ("cmake", "libwebkit2gtk-4.1-dev", "libgtk-3-dev", "nodejs", "npm", "dbus"):
            self.assertIn(needed, run)

    def test_the_run_set_holds_every_run_time_package(self):
        run = packages()
        listed = json.loads((SOURCE / "config" / "app.json").read_text())["package"]["runtime_packages"]
        readme = (SOURCE / "README.md").read_text().split("## Installing", 1)[1].split("\n## ", 1)[0]
        in_table = re.findall(r"^\| `([^`]+)`(?:, `([^`]+)`)? \|", readme, re.M)
        table = {name for row in in_table for name in row if name}
        self.assertGreaterEqual(len(table), 6)
        self.assertEqual(sorted(set(listed) - set(run)), [])
        self.assertEqual(sorted(table - set(run)), [])

    def test_the_test_set_adds_the_test_programs(self):
        run, full = packages(), packages("--test")
        self.assertEqual(sorted(set(run) - set(full)), [])
        self.assertEqual([p for p in TEST_ONLY if p not in full], [])

    def test_an_unknown_option_is_refused(self):
        done = subprocess.run(["sh", str(SCRIPT), "--tests", "--list"], capture_output=True, text=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("usage", done.stderr)


class SetupCommands(unittest.TestCase):
    def test_make_run_installs_and_builds_without_the_test_layers(self):
        steps = make_dry_run("run")
        self.assertRegex(steps, r"(?m)install-deps\.sh$", steps)
        self.assertNotIn("--test", steps)
        self.assertIn("-DBUILD_TESTING=OFF", steps)

    def test_make_test_installs_the_test_programs_and_builds_every_layer(self):
        steps = make_dry_run("test")
        self.assertRegex(steps, r"install-deps\.sh --test", steps)
        self.assertIn("-DBUILD_TESTING=ON", steps)
        self.assertNotIn("-DBUILD_TESTING=OFF", steps)

    def test_ci_installs_the_test_programs(self):
        ci = (SOURCE / ".ci" / "run").read_text()
        self.assertRegex(ci, r"install-deps\.sh --test")


if __name__ == "__main__":
    unittest.main()
