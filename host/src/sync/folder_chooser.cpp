/*
 * Shows a folder dialog without blocking and hands over the picked path when the user answers.
 * chooseFolder allocates a Choosing that travels as the signal's data; onResponse takes it back,
 * calls the callback on acceptance, and releases both the record and the dialog.
 */
#include "folder_chooser.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include <redar/glib/owned.hpp>

namespace redar::host::sync {
namespace {

struct Choosing {
  GtkFileChooserNative* chooser;
  std::function<void(const std::string&)> chosen;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owned from the first line, so the record is freed on cancel as well; it lives until the
  // function returns, which keeps `chooser` readable for the unref below.
  const std::unique_ptr<Choosing> choosing(static_cast<Choosing*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    const glib::CharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // The path is null when the selection has no local file name; the callback is then skipped as
    // on cancel.
    if (path != nullptr && choosing->chosen) choosing->chosen(path.get());
  }
  g_object_unref(choosing->chooser);
}

// The window the chooser belongs to: the focused one, else any shown one.
GtkWindow* activeWindow() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* shown = nullptr;
  for (GList* entry = windows; entry != nullptr; entry = entry->next) {
    auto* window = GTK_WINDOW(entry->data);
    // Hidden windows and popups such as menus cannot serve as parent.
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
      continue;
    }
    if (gtk_window_is_active(window)) {
      shown = window;
      break;
    }
    // Keeps the first shown window as fallback while the search for an active one goes on; with
    // neither, the result is null and the dialog has no parent.
    if (shown == nullptr) shown = window;
  }
  // Frees the list cells only; the windows still belong to GTK.
  g_list_free(windows);
  return shown;
}

}  // namespace

void chooseFolder(const std::string& current, std::function<void(const std::string& path)> chosen) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Cartella da sincronizzare", activeWindow(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Scegli", "_Annulla");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!current.empty() && g_file_test(current.c_str(), G_FILE_TEST_IS_DIR)) {
    (void)gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), current.c_str());  // shown selected in its parent
  }
  auto* choosing = new Choosing{chooser, std::move(chosen)};
  g_signal_connect(chooser, "response", G_CALLBACK(onResponse), choosing);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace redar::host::sync
