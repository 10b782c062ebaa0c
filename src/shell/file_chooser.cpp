// "select_folder" and "select_file": GTK's file chooser, modal on the window that asked.
// The page gets the chosen path, or null when the chooser was closed without a choice.
#include <optional>
#include <string>

#include "shell/desktop_shell.hpp"

namespace velto::shell {
namespace {

struct ChooserCall {
  ChooserAnswer answer;
  bool answered = false;

  void finish(Result<std::optional<std::string>> chosen) {
    if (answered) return;
    answered = true;
    answer(std::move(chosen));
  }
};

// GTK gives paths in the file-name encoding; the page takes UTF-8 text.
Result<std::optional<std::string>> chosen_path(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (name == nullptr) return std::optional<std::string>();
  gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
  g_free(name);
  if (utf8 == nullptr) return fail("the chosen path is not valid UTF-8");
  std::string path(utf8);
  g_free(utf8);
  return std::optional<std::string>(std::move(path));
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    call->finish(chosen_path(GTK_FILE_CHOOSER(dialog)));
  } else {
    call->finish(std::optional<std::string>());
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also reached when the window goes away with the chooser open: the page still gets null.
void on_destroy(GtkWidget*, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  call->finish(std::optional<std::string>());
  delete call;
}

void start_in(GtkFileChooser* chooser, const json& args, bool folder) {
  auto found = args.find("defaultPath");
  if (found == args.end() || !found->is_string() || found->get<std::string>().empty()) return;
  const std::string path = found->get<std::string>();
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (!folder && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
}

}  // namespace

void open_file_chooser(ShellWindow& window, bool folder, const json& args, ChooserAnswer answer) {
  const char* title = folder ? "Select Folder" : "Select File";
  auto custom = args.find("title");
  std::string custom_title = custom != args.end() && custom->is_string() ? custom->get<std::string>() : "";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      custom_title.empty() ? title : custom_title.c_str(), GTK_WINDOW(window.window),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  start_in(GTK_FILE_CHOOSER(dialog), args, folder);
  auto* call = new ChooserCall{std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), call);
  gtk_widget_show_all(dialog);
}

}  // namespace velto::shell
