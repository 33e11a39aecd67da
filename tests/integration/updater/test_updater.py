"""Self-update in the real shell: a loopback HTTPS release server (test authority made with
openssl for this run) serves a manifest and a package signed with a throwaway minisign key; a
page of the shell's test variant checks, downloads with progress, installs into a temporary
install folder and relaunches, and the new executable reports its version. A package whose
signature does not hold installs nothing, and the old version keeps running."""

import hashlib
import json
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from nimra_harness import NIMRA_TEST_BIN, XSession, wait_until

import release_server

HERE = Path(__file__).resolve().parent
PROBE = (HERE / "probe.js").read_text()

# What the package's executable does when the shell relaunches it: says which version it is
# and with which arguments it was started, and leaves.
NEW_NIMRA = b"""#!/bin/sh
echo "nimra: updated executable 0.2.0 started with: $*"
exit 0
"""


def processes_of(x):
    """Processes still running with the session's home: after a relaunch the old shell's web
    processes wind down on their own, and the session's folder can go only after them."""
    home = f"HOME={x.root / 'home'}".encode()
    tracked = {p.pid for p in x.procs}  # Xvfb, the window manager, the backend: the session's own
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and int(entry.name) not in tracked:
            try:
                if home in (entry / "environ").read_bytes().split(b"\0"):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


# The libraries the updater loads only when it needs them, by the start of their file names.
UPDATE_LIBRARIES = ("libcurl.so", "libsodium.so", "libarchive.so")


def mapped_libraries(pid):
    """Which of UPDATE_LIBRARIES the process has mapped."""
    names = {Path(line.split()[-1]).name for line in Path(f"/proc/{pid}/maps").read_text().splitlines()
             if len(line.split()) >= 6}
    return sorted(lib for lib in UPDATE_LIBRARIES if any(n.startswith(lib) for n in names))


def tree(folder: Path):
    """Every file under `folder` with a hash of its contents."""
    out = {}
    for path in sorted(folder.rglob("*")):
        rel = str(path.relative_to(folder))
        out[rel] = "dir" if path.is_dir() else hashlib.sha256(path.read_bytes()).hexdigest()
    return out


class UpdaterInTheShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="nimra-updater-"))
        cls.pki = release_server.make_pki(cls.work / "pki")
        cls.key = release_server.make_minisign_key(cls.work / "keys", "release")
        cls.other_key = release_server.make_minisign_key(cls.work / "keys", "other")
        cls.root = cls.work / "www"
        cls.root.mkdir()
        # Enough data that the download comes in several chunks, slowly (see /slow/).
        filler = os.urandom(400_000)
        cls.package = release_server.make_package(cls.root / "nimra-0.2.0-linux-x86_64.tar.gz", {
            "nimra": (NEW_NIMRA, 0o755),
            "nimra-backend": (b"#!/bin/sh\nexit 0\n", 0o755),
            "resources/filler.bin": (filler, 0o644),
            "resources/VERSION": (b"0.2.0\n", 0o644),
        })
        cls.server, cls.port, cls.requests = release_server.serve(cls.root, cls.pki["cert"], cls.pki["key"])

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)

    def url(self, path):
        return f"https://127.0.0.1:{self.port}/{path}"

    def publish(self, name, signature_text, package="nimra-0.2.0-linux-x86_64.tar.gz"):
        (self.root / name).write_text(release_server.manifest(
            "0.2.0", self.url(f"slow/{package}"), signature_text, notes="Faster start", pub_date="2025-03-01T12:00:00Z"))
        return self.url(name)

    def install_folder(self, x):
        """A copy of the test variant as an installed program: <tmp>/opt/nimra/{nimra,nimra-backend}."""
        folder = x.root / "opt" / "nimra"
        folder.mkdir(parents=True)
        shutil.copy2(NIMRA_TEST_BIN, folder / "nimra")
        shutil.copy2(NIMRA_TEST_BIN.parent / "nimra-backend", folder / "nimra-backend")
        return folder

    def start(self, x, folder, manifest_url):
        proc, control = x.start_test_shell(["--probe-argument"], binary=folder / "nimra", env={
            "NIMRA_TEST_UPDATER_ENDPOINT": manifest_url,
            "NIMRA_TEST_UPDATER_PUBKEY": self.key["setting"],
            "NIMRA_TEST_UPDATER_CA": str(self.pki["ca"]),
        })
        control.wait_ready("chat")
        return proc, control

    def probe(self, control, installs=1):
        return control.eval("chat", PROBE + f"\nreturn await updaterProbe({{ installs: {installs} }});")

    def test_checks_downloads_installs_and_relaunches_the_new_version(self):
        signature = release_server.sign(self.key, self.package, trusted_comment="nimra 0.2.0")
        manifest_url = self.publish("latest.json", signature)
        with XSession("updater-install") as x:
            folder = self.install_folder(x)
            proc, control = self.start(x, folder, manifest_url)
            result = self.probe(control, installs=2)
            (x.logdir / "probe.json").write_text(json.dumps(result, indent=2))

            self.assertEqual(result["label"], "chat")
            self.assertEqual(result["check"], {"ok": True, "value": {
                "version": "0.2.0", "currentVersion": "0.1.0", "date": "2025-03-01T12:00:00Z", "body": "Faster start"}})

            # One install runs; the call made while it ran was refused at once.
            first, second = result["installs"]
            self.assertEqual(first["answer"], {"ok": True, "value": None}, first)
            self.assertEqual(second["answer"], {
                "ok": False, "error": "could not install the update: another install of the update is already running"})
            self.assertEqual(second["events"], [])

            # Progress reached the calling page in order, all of it before the answer.
            events = first["events"]
            size = self.package.stat().st_size
            self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": size}})
            self.assertEqual(events[-1], {"event": "Finished"})
            progress = events[1:-1]
            self.assertGreater(len(progress), 1)
            self.assertTrue(all(e["event"] == "Progress" for e in progress), events)
            self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), size)
            self.assertEqual(first["eventsWhenAnswered"], len(events))

            # The install folder now holds the package, and nothing was left beside it.
            self.assertEqual((folder / "nimra").read_bytes(), NEW_NIMRA)
            self.assertEqual((folder / "resources" / "VERSION").read_text(), "0.2.0\n")
            self.assertEqual(sorted(p.name for p in folder.parent.iterdir()), ["nimra"])
            self.assertTrue(proc.alive())
            self.assertIn("nimra: update 0.2.0 installed in", proc.stdout())
            self.assertEqual(result["checkAgain"]["ok"], True)

            # Relaunch as the page does after an install: through the normal exit, then the new
            # executable, with the same arguments.
            try:
                control.eval("chat", "await window.__NIMRA_IPC__.invoke('plugin:process|restart'); return true;")
            except (ConnectionError, AssertionError):
                pass  # the old process may be gone before the answer is read
            proc.wait_for_line(r"^nimra: updated executable 0\.2\.0 started with: --probe-argument$", timeout=30)
            self.assertEqual(proc.wait(timeout=15), 0)
            wait_until(lambda: not processes_of(x), timeout=20, what="the old shell's helpers to end")

    def test_the_update_banner_installs_and_relaunches(self):
        # The web application's own banner drives the same commands: "Update now" downloads with
        # a percentage, installs, and relaunches into the new version.
        manifest_url = self.publish("latest.json", release_server.sign(self.key, self.package))
        with XSession("updater-banner", wm=True) as x:
            folder = self.install_folder(x)
            # The backend that the chat window talks to (the shell finds it already serving).
            x.spawn([folder / "nimra-backend", "--host", "127.0.0.1", "--port", "8756"], name="backend")
            wait_until(lambda: "listening" in (x.logdir / "backend.out").read_text(), timeout=20, what="the backend")
            proc, control = self.start(x, folder, manifest_url)
            banner_text = "const b = document.querySelector('.update-banner'); return b ? b.innerText : null;"
            wait_until(lambda: control.eval("chat", banner_text), timeout=20, what="the update banner")
            self.assertIn("Nimra 0.2.0 is ready", control.eval("chat", banner_text))
            try:
                control.eval("chat", """
                  const button = [...document.querySelectorAll('.update-banner button')]
                    .find((b) => b.textContent === 'Update now');
                  button.click();
                  return true;""")
            except (ConnectionError, AssertionError):
                pass  # the relaunch may already be under way
            proc.wait_for_line(r"^nimra: update 0\.2\.0 installed in ", timeout=30)
            proc.wait_for_line(r"^nimra: updated executable 0\.2\.0 started with: --probe-argument$", timeout=30)
            self.assertEqual(proc.wait(timeout=15), 0)
            wait_until(lambda: not processes_of(x), timeout=20, what="the old shell's helpers to end")
            self.assertEqual((folder / "nimra").read_bytes(), NEW_NIMRA)

    def test_a_bad_signature_installs_nothing_and_the_old_version_keeps_running(self):
        # The package served is not the one that was signed.
        tampered = self.root / "tampered.tar.gz"
        data = bytearray(self.package.read_bytes())
        data[len(data) // 2] ^= 0x01
        tampered.write_bytes(bytes(data))
        cases = [
            ("tampered package", release_server.sign(self.key, self.package), "tampered.tar.gz",
             "could not install the update: the update's signature is not valid: the file does not match its "
             "signature"),
            ("another key", release_server.sign(self.other_key, self.package), self.package.name,
             "could not install the update: the update's signature is not valid: the signature was made with a "
             "different key"),
            ("no signature", None, self.package.name, "could not install the update: the update has no signature"),
        ]
        # One shell meets every bad release in turn (the endpoint's manifest changes between them).
        manifest_url = self.publish("refused.json", None)
        with XSession("updater-refused") as x:
            folder = self.install_folder(x)
            before = tree(folder)
            proc, control = self.start(x, folder, manifest_url)
            for what, signature, package, message in cases:
                with self.subTest(what):
                    self.publish("refused.json", signature, package=package)
                    result = self.probe(control)
                    self.assertEqual(result["check"]["value"]["version"], "0.2.0")
                    answer = result["installs"][0]["answer"]
                    self.assertFalse(answer["ok"])
                    self.assertTrue(answer["error"].startswith(message), answer["error"])
                    self.assertIn(message, proc.stderr())

                    self.assertEqual(tree(folder), before)
                    self.assertEqual(sorted(p.name for p in folder.parent.iterdir()), ["nimra"])
                    # The old version is still running and still answers.
                    self.assertEqual(result["checkAgain"]["ok"], True)
                    self.assertTrue(proc.alive())
            self.assertEqual(control.eval("chat", "return window.__NIMRA_IPC__.label;"), "chat")
            self.assertNotIn("installed in", proc.stdout())
            # The checks fetched and read signatures; no package was ever unpacked.
            self.assertEqual(mapped_libraries(proc.pid), ["libcurl.so", "libsodium.so"])

    def test_a_shell_that_fetched_nothing_has_loaded_none_of_the_update_libraries(self):
        # An address that is not https is refused before anything is fetched, so once the pages'
        # own checks have failed on it nothing has needed the network, signature or archive
        # library: the shell starts, with all of its pages, without them.
        with XSession("updater-unloaded") as x:
            folder = self.install_folder(x)
            proc, control = self.start(x, folder, "http://127.0.0.1:9/latest.json")
            for window in ("dot", "panel", "dashboard"):
                control.wait_ready(window)
            proc.wait_for_line(r"could not check for updates: .*the address is not https", stream="err")
            self.assertEqual(mapped_libraries(proc.pid), [])

if __name__ == "__main__":
    unittest.main()
