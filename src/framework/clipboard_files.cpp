#include "framework/clipboard_files.h"

#include <cstdio>
#include <array>
#include <string_view>
#include <utility>

namespace nimra::fw {
namespace {

// The image types a chat attachment takes, in the order a copy offering several is read: PNG
// first, as a screenshot tool's own form and lossless.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kImageTargets = {{
    {"image/png", "image.png"},
    {"image/jpeg", "image.jpg"},
    {"image/webp", "image.webp"},
    {"image/gif", "image.gif"},
}};

// One paste's request, alive across the clipboard's answers.
struct Request {
  GtkClipboard* clipboard = nullptr;
  uint64_t max_bytes = 0;
  std::function<void(ClipboardFiles)> done;
  std::string image_target;  // the image type offered, if any
  std::string image_name;
};

void finish(Request* request, ClipboardFiles files) {
  auto done = std::move(request->done);
  delete request;
  if (done) done(std::move(files));
}

std::string bytes_of(GtkSelectionData* data) {
  if (!data || gtk_selection_data_get_length(data) <= 0) return {};
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

void on_image(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* request = static_cast<Request*>(user);
  fprintf(stderr, "DBG image %d\n", data ? gtk_selection_data_get_length(data) : -5);
  std::string bytes = bytes_of(data);
  ClipboardFiles files;
  if (!bytes.empty()) {
    files.image = pasted_content(request->image_name, request->image_target, std::move(bytes), request->max_bytes);
  }
  finish(request, std::move(files));
}

void ask_for_image_or_finish(Request* request) {
  if (request->image_target.empty()) {
    finish(request, {});
    return;
  }
  gtk_clipboard_request_contents(request->clipboard, gdk_atom_intern(request->image_target.c_str(), FALSE), on_image,
                                 request);
}

// A file manager's copy: "copy" or "cut" on the first line, then one address a line.
std::string uri_list_of_copied_files(std::string_view text) {
  const size_t line_end = text.find('\n');
  return line_end == std::string_view::npos ? std::string() : std::string(text.substr(line_end + 1));
}

void on_uri_list(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* request = static_cast<Request*>(user);
  std::string text = bytes_of(data);
  if (data && gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("x-special/gnome-copied-files")) {
    text = uri_list_of_copied_files(text);
  }
  ClipboardFiles files;
  files.paths = local_paths_of_uri_list(text);
  if (files.paths.empty()) {
    // Addresses of web pages, say, with the image beside them: the image is what was meant.
    ask_for_image_or_finish(request);
    return;
  }
  finish(request, std::move(files));
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user) {
  auto* request = static_cast<Request*>(user);
  fprintf(stderr, "DBG targets %d\n", count); for (gint i = 0; i < count; ++i) fprintf(stderr, "DBG  %s\n", gdk_atom_name(atoms[i]));
  auto offered = [&](const char* name) {
    const GdkAtom wanted = gdk_atom_intern_static_string(name);
    for (gint i = 0; i < count; ++i) {
      if (atoms[i] == wanted) return true;
    }
    return false;
  };
  for (const auto& [target, name] : kImageTargets) {
    if (offered(std::string(target).c_str())) {
      request->image_target = target;
      request->image_name = name;
      break;
    }
  }
  // The files themselves, with their names, rather than a picture of one of them.
  for (const char* list : {"text/uri-list", "x-special/gnome-copied-files"}) {
    if (offered(list)) {
      gtk_clipboard_request_contents(request->clipboard, gdk_atom_intern_static_string(list), on_uri_list, request);
      return;
    }
  }
  ask_for_image_or_finish(request);
}

}  // namespace

void request_clipboard_files(GtkWidget* widget, uint64_t max_bytes, std::function<void(ClipboardFiles)> done) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* owner = display ? gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  fprintf(stderr, "DBG owner %p\n", (void*)owner);
  if (!display || (owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN)) {
    done({});
    return;
  }
  auto* request = new Request{gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD), max_bytes, std::move(done),
                              {}, {}};
  gtk_clipboard_request_targets(request->clipboard, on_targets, request);
}

}  // namespace nimra::fw
