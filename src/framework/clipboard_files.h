#pragma once

// What a paste may attach: the clipboard's image (PNG, JPEG, WebP or GIF, as its owner gives
// it) or its list of local files, asked of the clipboard's owner without waiting for it.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/dropped_files.h"

namespace nimra::fw {

struct ClipboardFiles {
  std::vector<std::string> paths;    // files copied in a file manager, to be read
  std::optional<DroppedFile> image;  // an image copied as such (a screenshot tool's copy)
};

// Asks the CLIPBOARD selection of `widget`'s display; `done` runs once, on the main thread,
// from the main loop (or at once when there is nothing to ask). A clipboard that this process
// owns gives nothing: what a page copied never names files for it to read.
void request_clipboard_files(GtkWidget* widget, uint64_t max_bytes, std::function<void(ClipboardFiles)> done);

}  // namespace nimra::fw
