// The Nimra desktop shell.
#include <malloc.h>

#include "lib/run.h"

int main() {
  // Large blocks come and go all day: pictures of the screen, their PNG and base64 texts, the
  // texts pages send. glibc raises its mapping threshold each time such a block is freed, after
  // which the next ones are carved from its heaps, and a heap gives back only what lies free at
  // its top: one 20 MB text kept over 100 MB resident for good. A fixed threshold keeps every
  // block from 256 KiB up in a mapping of its own, returned to the system when it is freed (and
  // fixes the heaps' trim threshold at its default, so they are trimmed too).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  nimra::run();
}
