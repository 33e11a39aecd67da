#pragma once

// What the pages offer to save: only a file one of our own pages made on the user's action,
// and only to where the user says in a save dialog.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace nimra::fw {

// Watches every download of `context`: cancels any that is not one of our own pages' files,
// and asks the user where to save the others.
void guard_downloads(WebKitWebContext* context);

}  // namespace nimra::fw
