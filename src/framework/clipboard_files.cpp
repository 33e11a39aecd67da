#include "framework/clipboard_files.h"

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

// One paste's request, alive across the clipboard owner's answers.
struct Request {
  GdkScreen* screen = nullptr;
  uint64_t max_bytes = 0;
  std::function<void(ClipboardFiles)> done;
  std::string image_target;  // the image type offered, if any
  std::string image_name;
};

using Answer = void (*)(Request*, GtkSelectionData*);

struct Step {
  Request* request;
  Answer answer;
};

void finish(Request* request, ClipboardFiles files) {
  auto done = std::move(request->done);
  delete request;
  if (done) done(std::move(files));
}

void on_received(GtkWidget* asker, GtkSelectionData* data, guint, gpointer user) {
  auto* step = static_cast<Step*>(user);
  g_signal_handlers_disconnect_by_data(asker, user);
  gtk_widget_destroy(asker);
  Step taken = *step;
  delete step;
  taken.answer(taken.request, data);
}

// Each question goes through a widget of its own. GTK asks through one widget at a time, and a
// question that an owner never answers (one that ended while asked) holds that widget until it
// times out: the clipboard's shared widget would then drop later questions without an answer.
void ask(Request* request, GdkAtom target, Answer answer) {
  GtkWidget* asker = gtk_invisible_new_for_screen(request->screen);
  auto* step = new Step{request, answer};
  g_signal_connect(asker, "selection-received", G_CALLBACK(on_received), step);
  if (!gtk_selection_convert(asker, GDK_SELECTION_CLIPBOARD, target, GDK_CURRENT_TIME)) {
    g_signal_handlers_disconnect_by_data(asker, step);
    gtk_widget_destroy(asker);
    delete step;
    finish(request, {});
  }
}

std::string bytes_of(GtkSelectionData* data) {
  if (!data || gtk_selection_data_get_length(data) <= 0) return {};
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

void on_image(Request* request, GtkSelectionData* data) {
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
  ask(request, gdk_atom_intern(request->image_target.c_str(), FALSE), on_image);
}

// A file manager's copy: "copy" or "cut" on the first line, then one address a line.
std::string uri_list_of_copied_files(std::string_view text) {
  const size_t line_end = text.find('\n');
  return line_end == std::string_view::npos ? std::string() : std::string(text.substr(line_end + 1));
}

void on_uri_list(Request* request, GtkSelectionData* data) {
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

void on_targets(Request* request, GtkSelectionData* data) {
  GdkAtom* atoms = nullptr;
  gint count = 0;
  if (!data || !gtk_selection_data_get_targets(data, &atoms, &count)) {
    finish(request, {});
    return;
  }
  auto offered = [&](std::string_view name) {
    const GdkAtom wanted = gdk_atom_intern(std::string(name).c_str(), FALSE);
    for (gint i = 0; i < count; ++i) {
      if (atoms[i] == wanted) return true;
    }
    return false;
  };
  for (const auto& [target, name] : kImageTargets) {
    if (offered(target)) {
      request->image_target = target;
      request->image_name = name;
      break;
    }
  }
  // The files themselves, with their names, rather than a picture of one of them.
  for (const char* list : {"text/uri-list", "x-special/gnome-copied-files"}) {
    if (offered(list)) {
      g_free(atoms);
      ask(request, gdk_atom_intern_static_string(list), on_uri_list);
      return;
    }
  }
  g_free(atoms);
  ask_for_image_or_finish(request);
}

}  // namespace

void request_clipboard_files(GtkWidget* widget, uint64_t max_bytes, std::function<void(ClipboardFiles)> done) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  // GDK knows the owner's window when it is one of ours; another program's is only a foreign one.
  GdkWindow* owner = display ? gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!display || (owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN)) {
    done({});
    return;
  }
  auto* request = new Request{gtk_widget_get_screen(widget), max_bytes, std::move(done), {}, {}};
  ask(request, gdk_atom_intern_static_string("TARGETS"), on_targets);
}

}  // namespace nimra::fw
