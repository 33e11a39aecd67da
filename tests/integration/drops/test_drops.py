"""Files from other programs reach the chat in the real shell: dragged onto the composer from a
drag source outside the shell (drag_source.py, a GTK 3 window that offers text/uri-list as a
file manager does, dragged with xdotool), or pasted with a real Ctrl+V from an X clipboard that
another program (xclip) owns. The engine gives the page no file access from either, so these
are the shell's own reading; the page's chips and reject list show what it made of them."""

import base64
import os
import struct
import subprocess
import time
import unittest
import zlib
from pathlib import Path

from nimra_harness import SOURCE_DIR, XSession, wait_until

NAME = "drops"
DRAG_SOURCE = Path(__file__).with_name("drag_source.py")


def png_bytes(width=3, height=2, rgb=(200, 40, 40)):
    """A small valid PNG."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


CHIPS = ("return [...document.querySelectorAll('.attach-chip')].map((c) => ({"
         " name: c.querySelector('.attach-chip__name').textContent,"
         " kind: c.className.replace('attach-chip attach-chip--', ''),"
         " thumb: c.querySelector('.attach-chip__thumb')?.getAttribute('src') ?? null }))")
REJECT_TEXT = "return document.querySelector('.attach-rejects')?.textContent ?? null"


class DropsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XSession(NAME, wm=True).__enter__()
        try:
            cls.shell, cls.control = cls.x.start_test_shell()
            cls.control.wait_ready("chat", timeout=60)
            cls.chat_window = cls.x.wait_for_window("chat")
            wait_until(lambda: cls.control.try_eval("chat", "return !!document.querySelector('.chat__composer textarea')"),
                       timeout=40, what="the chat composer")
        except BaseException:
            cls.x.__exit__(None, None, None)
            raise
        cls.files = cls.x.root / "files"
        cls.files.mkdir()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def setUp(self):
        # Every test starts with an empty composer: nothing attached, no rejects, no text.
        self.control.eval("chat", """
            for (const b of document.querySelectorAll('.attach-chip__remove')) b.click();
            document.querySelector('.attach-rejects button')?.click();
            const area = document.querySelector('.chat__composer textarea');
            const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
            set.call(area, '');
            area.dispatchEvent(new Event('input', { bubbles: true }));
            return true""")
        wait_until(lambda: self.chips() == [] and self.control.eval("chat", REJECT_TEXT) is None,
                   timeout=10, what="an empty composer")

    # -- helpers ------------------------------------------------------------------------
    def chips(self):
        return self.control.eval("chat", CHIPS)

    def rejects(self):
        return self.control.eval("chat", REJECT_TEXT)

    def screen_point(self, selector):
        """The centre of a page element, in screen coordinates."""
        rect = self.control.eval("chat", f"""
            const r = document.querySelector({selector!r}).getBoundingClientRect();
            return {{ x: r.x + r.width / 2, y: r.y + r.height / 2 }}""")
        geometry = self.x.window_geometry(self.chat_window)
        return int(geometry["x"] + rect["x"]), int(geometry["y"] + rect["y"])

    def drag(self, *source_args, to=".chat__composer textarea", check_over=None):
        """Drags from a new drag source onto the element `to`; `check_over(x, y)` runs while the
        pointer rests over it, before the button goes up."""
        source = self.x.spawn(["/usr/bin/python3", DRAG_SOURCE, *source_args, "--at", "20", "20"], name="drag-source")
        try:
            source.wait_for_line(r"^ready", timeout=20)
            ready = [line for line in source.lines() if line.startswith("ready")][-1].split()
            sx, sy = int(ready[1]) + 60, int(ready[2]) + 60
            tx, ty = self.screen_point(to)
            self.x.run(["xdotool", "mousemove", sx, sy])
            self.x.run(["xdotool", "mousedown", "1"])
            steps = 12
            for i in range(1, steps + 1):
                self.x.run(["xdotool", "mousemove", sx + (tx - sx) * i // steps, sy + (ty - sy) * i // steps])
            # A few small moves where it ends, as a hand makes: each is a position the target answers.
            for dx in (1, -1, 0):
                self.x.run(["xdotool", "mousemove", tx + dx, ty])
            try:
                if check_over:
                    check_over(tx, ty)
            finally:
                # Up whatever happened: a button left down would hold the next test's drag.
                self.x.run(["xdotool", "mouseup", "1"])
            source.wait_for_line(r"^ended", timeout=20)
        finally:
            source.stop()

    def paste(self, *xclip_args, data: bytes):
        """Puts `data` on the clipboard through xclip (which serves it until another owner comes)
        and presses a real Ctrl+V in the composer."""
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", *xclip_args],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=self.x.env, start_new_session=True)
        try:
            owner.stdin.write(data)
            owner.stdin.close()
            wait_until(lambda: self.x.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
                                          check=False).returncode == 0, timeout=10, what="xclip to own the clipboard")
            x, y = self.screen_point(".chat__composer textarea")
            self.x.run(["xdotool", "mousemove", x, y, "click", "1"])
            wait_until(lambda: self.control.eval(
                "chat", "return document.activeElement === document.querySelector('.chat__composer textarea')"),
                timeout=10, what="the composer to have the focus")
            self.x.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"])
        finally:
            self.addCleanup(lambda: (owner.kill(), owner.wait()))

    # -- drops --------------------------------------------------------------------------
    def test_a_png_and_a_markdown_file_dragged_in_become_two_chips(self):
        png = self.files / "shot.png"
        png.write_bytes(png_bytes())
        notes = self.files / "notes.md"
        notes.write_text("- ship the drops\n")
        hints = []
        self.drag("--files", png, notes,
                  check_over=lambda *_: hints.append(wait_until(
                      lambda: self.control.eval("chat", "return document.querySelector('.chat__drop-hint')?.textContent"),
                      timeout=10, what="the drop hint")))
        self.assertEqual(hints, ["Drop to attach — images and text files"])
        wait_until(lambda: len(self.chips()) == 2, timeout=20, what="two chips")
        chips = self.chips()
        self.assertEqual([(c["name"], c["kind"]) for c in chips], [("shot.png", "image"), ("notes.md", "text")])
        self.assertTrue(chips[0]["thumb"].startswith("data:image/png;base64,"))
        self.assertEqual(self.control.eval("chat", "return document.querySelector('.chat__drop-hint')"), None)
        self.assertEqual(self.control.eval("chat", "return document.querySelector('.chat__composer textarea').value"),
                         "", "the files' addresses are not typed into the composer")
        self.assertIsNone(self.rejects())

    def test_folders_fifos_big_files_and_links_are_refused_without_their_content(self):
        folder = self.files / "photos"
        folder.mkdir()
        fifo = self.files / "pipe.txt"
        os.mkfifo(fifo)
        big = self.files / "big.log"
        big.write_bytes(b"x" * 300_000)
        shadow = self.files / "shadow.txt"
        shadow.symlink_to("/etc/shadow")
        secret = self.files / "secret.md"
        secret.write_text("never handed over")
        link = self.files / "link.md"
        link.symlink_to(secret)
        self.drag("--files", folder, fifo, big, shadow, link)
        wait_until(lambda: self.rejects() is not None, timeout=20, what="the rejects")
        text = self.rejects()
        self.assertEqual(self.chips(), [])
        for expected in (
            "photos — that file type is not supported — images (PNG/JPEG/WebP/GIF) or text files only",
            "pipe.txt — could not read the file: it is not a regular file",
            "big.log — 293 KB — the limit is 256 KB per text file",
            "shadow.txt — could not read the file: it is a link",
            "link.md — could not read the file: it is a link",
        ):
            self.assertIn(expected, text)

    def test_files_dropped_beside_the_composer_are_not_attached(self):
        beside = self.files / "beside.md"
        beside.write_text("not for the chat\n")
        then = self.files / "then.md"
        then.write_text("for the chat\n")
        self.drag("--files", beside, to=".chat__hero")
        # Drops reach the page in the order they were made: once the next one's chip is there,
        # the page has had the first, and left it.
        self.drag("--files", then)
        wait_until(lambda: self.chips() != [], timeout=20, what="the second drop's chip")
        self.assertEqual([c["name"] for c in self.chips()], ["then.md"])
        self.assertIsNone(self.rejects())
        self.assertEqual(self.control.eval("chat", "return document.querySelector('.chat__composer textarea').value"), "")

    def test_a_text_drag_still_types_its_text(self):
        self.control.eval("chat", """
            window.__dragOvers = 0;
            if (!window.__countingDragOvers) {
              window.__countingDragOvers = true;
              const area = document.querySelector('.chat__composer textarea');
              document.addEventListener('dragover', (e) => { if (e.target === area) window.__dragOvers++; }, true);
            }
            return true""")
        overs = lambda: self.control.eval("chat", "return window.__dragOvers")  # noqa: E731

        def until_the_engine_takes_it(x, y):
            # The engine says yes to the drag only once the page has answered its dragover, and
            # the page hears of each position only at the next one; a hand that lets go sooner
            # drops on a target that has not said yes (the source then cancels). So the pointer
            # rests here, moving a pixel at a time as a hand does, until the page has seen it
            # over the composer twice.
            seen = overs()
            for step in range(200):
                if overs() >= seen + 2:
                    return
                self.x.run(["xdotool", "mousemove", x + step % 2, y])
                time.sleep(0.05)
            self.fail("the page never saw the drag over the composer")

        self.drag("--text", "dragged words", check_over=until_the_engine_takes_it)
        wait_until(lambda: self.control.eval(
            "chat", "return document.querySelector('.chat__composer textarea').value") == "dragged words",
            timeout=20, what="the dragged text in the composer")
        self.assertEqual(self.chips(), [])

    # -- pastes -------------------------------------------------------------------------
    def test_an_image_pasted_with_ctrl_v_becomes_one_image_chip(self):
        image = png_bytes(5, 4)
        self.paste("-t", "image/png", data=image)
        wait_until(lambda: len(self.chips()) == 1, timeout=20, what="one chip")
        [chip] = self.chips()
        self.assertEqual(chip["kind"], "image")
        self.assertEqual(chip["name"], "image.png")
        self.assertEqual(chip["thumb"], "data:image/png;base64," + base64.b64encode(image).decode())
        self.assertEqual(self.control.eval("chat", "return document.querySelector('.chat__composer textarea').value"), "")

    def test_an_image_larger_than_the_limit_is_refused_with_its_size(self):
        big = png_bytes() + b"\0" * (6 * 1024 * 1024)
        self.paste("-t", "image/png", data=big)
        wait_until(lambda: self.rejects() is not None, timeout=30, what="the reject")
        self.assertIn("image.png — 6.0 MB — the limit is 5.0 MB per image", self.rejects())
        self.assertEqual(self.chips(), [])

    def test_the_clipboard_is_read_only_for_a_paste_the_user_made(self):
        image = png_bytes()
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", "-t", "image/png"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=self.x.env, start_new_session=True)
        self.addCleanup(lambda: (owner.kill(), owner.wait()))
        owner.stdin.write(image)
        owner.stdin.close()
        wait_until(lambda: self.x.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
                                      check=False).returncode == 0, timeout=10, what="xclip to own the clipboard")
        # A new document starts with no paste keys of an earlier one's.
        self.control.eval("chat", "window.__before = true; setTimeout(() => location.reload(), 0); return true")
        wait_until(lambda: self.control.try_eval(
            "chat", "return !window.__before && !!document.querySelector('.chat__composer textarea')"),
            timeout=40, what="the chat page to load again")
        # A page that asks on its own, with no paste key pressed in its window, gets nothing; the
        # same clipboard pasted with the key gives its image.
        self.assertEqual(self.control.eval("chat", "return await window.__NIMRA_IPC__.pastedFiles(1e6)"), [])
        self.paste("-t", "image/png", data=image)
        wait_until(lambda: len(self.chips()) == 1, timeout=20, what="the pasted image's chip")

    def test_a_copied_file_pasted_with_ctrl_v_becomes_its_chip(self):
        notes = self.files / "copied notes.txt"
        notes.write_text("from the file manager\n")
        self.paste("-t", "text/uri-list", data=(notes.as_uri() + "\r\n").encode())
        wait_until(lambda: len(self.chips()) == 1, timeout=20, what="one chip")
        self.assertEqual([(c["name"], c["kind"]) for c in self.chips()], [("copied notes.txt", "text")])

    def test_a_text_paste_stays_text(self):
        self.paste("-t", "UTF8_STRING", data="plain words".encode())
        wait_until(lambda: self.control.eval(
            "chat", "return document.querySelector('.chat__composer textarea').value") == "plain words",
            timeout=20, what="the pasted text")
        self.assertEqual(self.chips(), [])


if __name__ == "__main__":
    unittest.main()
