"""Memory after many events: a broadcast's payload is handed to every page and must be given
back once it has been delivered. Sixty broadcasts of 1 MB to the four windows leave the shell
process's settled resident size less than 20 MB above where it was before."""

import json
import time
import unittest

from nimra_harness import XSession, wait_until

LABELS = ("chat", "dot", "panel", "dashboard")
MB = 1 << 20
BROADCASTS = 60
LIMIT_MB = 20

SUBSCRIBE = """
  window.__bigSeen = 0; window.__bigBytes = 0;
  await window.__NIMRA_IPC__.listen('test://big', (p) => { window.__bigSeen += 1; window.__bigBytes += p.length; });
  return true"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def settled_rss_kib(pid, seconds=6.0):
    """The smallest resident size seen over a few seconds: what stays once the work is done."""
    end = time.monotonic() + seconds
    low = rss_kib(pid)
    while time.monotonic() < end:
        time.sleep(0.25)
        low = min(low, rss_kib(pid))
    return low


class EventMemory(unittest.TestCase):
    def test_sixty_broadcasts_of_a_megabyte_leave_no_copies_behind(self):
        with XSession("event-memory") as x:
            proc, c = x.start_test_shell()
            for label in LABELS:
                c.wait_ready(label, timeout=60)
                self.assertTrue(c.eval(label, SUBSCRIBE))

            def seen(count):
                return all(c.eval(label, "return window.__bigSeen") >= count for label in LABELS)

            def broadcast(index):
                # A JSON string of 1 MB, different each time so nothing can be shared.
                payload = json.dumps(f"{index:08d}" + "x" * (MB - 8))
                answer = c.request("emit", event="test://big", payload=payload)
                self.assertTrue(answer.get("ok"), answer)

            # A few first, so that what every first delivery sets up once is in the baseline.
            for i in range(5):
                broadcast(i)
            wait_until(lambda: seen(5), 60, what="the warm-up broadcasts in every window")
            before = settled_rss_kib(proc.popen.pid)

            for i in range(BROADCASTS):
                broadcast(100 + i)
                if i % 10 == 9:
                    wait_until(lambda: seen(5 + i + 1), 60, what="the broadcasts in every window")
            wait_until(lambda: seen(5 + BROADCASTS), 60, what="every broadcast in every window")
            for label in LABELS:
                self.assertEqual(c.eval(label, "return window.__bigBytes"), (5 + BROADCASTS) * MB, label)
            after = settled_rss_kib(proc.popen.pid)

            grown_mb = (after - before) / 1024
            print(f"shell RSS before {before / 1024:.1f} MB, after {after / 1024:.1f} MB, "
                  f"grown {grown_mb:.1f} MB over {BROADCASTS} x 1 MB to {len(LABELS)} windows")
            self.assertLess(grown_mb, LIMIT_MB)


if __name__ == "__main__":
    unittest.main()
