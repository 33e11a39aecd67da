#include "framework/downloads.h"

#include "framework/navigation.h"

namespace nimra::fw {
namespace {

void on_save_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = WEBKIT_DOWNLOAD(data);
  gchar* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (uri != nullptr) {
    webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has asked about overwriting
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(download);
  g_object_unref(dialog);
}

gboolean ask_where_to_save(WebKitDownload* download, gchar* suggested, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save File", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(files, folder ? folder : g_get_home_dir());
  // The page names the file; only its last part is offered, and the user has the last word.
  gchar* name = g_path_get_basename(suggested && *suggested ? suggested : "download");
  gtk_file_chooser_set_current_name(files, name);
  g_free(name);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_chosen), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;  // the destination follows when the user has answered
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Nothing a page offers is ever saved to disk behind the user's back: only a file one of our
  // own pages made on the user's action (the navigation policy lets nothing else through) goes
  // on, and only to where the user says in a save dialog.
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !is_own_blob(uri) || webkit_download_get_web_view(download) == nullptr) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(ask_where_to_save), nullptr);
}

}  // namespace

void guard_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace nimra::fw
