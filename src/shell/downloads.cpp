// Downloads a page starts (File › Save hands the editor's text over as one): GTK's save
// chooser, modal on the page's window with the page's file name filled in, decides where the
// file goes; closing it writes nothing. The page then hears "download-finished"
// {error, file, outcome: "saved" | "cancelled" | "failed", path}.
#include <cstdlib>
#include <optional>
#include <string>

#include "shell/desktop_shell.hpp"

namespace velto::shell {
namespace {

constexpr const char* kFinishedEvent = "download-finished";

// Tests cannot always click through the chooser: when this variable names a file that exists,
// the file's text answers for the user, with the path to write to or "cancel" (the chooser is
// shown when the file is absent). Only the end-to-end tests set it.
constexpr const char* kTestAnswerVariable = "VELTO_TEST_SAVE_ANSWER_FILE";

std::optional<std::string> test_answer() {
  const char* file = std::getenv(kTestAnswerVariable);
  if (file == nullptr || *file == '\0') return std::nullopt;
  gchar* text = nullptr;
  if (!g_file_get_contents(file, &text, nullptr, nullptr)) return std::nullopt;
  std::string answer = text;
  g_free(text);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

struct DownloadCall {
  DesktopShell* shell = nullptr;
  WebKitDownload* download = nullptr;  // a reference, dropped when the download has finished
  std::string window;                  // the label of the window whose page started it
  std::string file;                    // the name the page gave the file
  std::string path;                    // where it is written, once chosen
  GtkWidget* chooser = nullptr;        // while the user is asked
  bool cancelled = false;
  std::string error;
};

std::string suggested_name(const char* suggested) {
  std::string name;
  if (suggested != nullptr && *suggested != '\0') {
    // Only the name: a page never picks the folder.
    gchar* base = g_path_get_basename(suggested);
    name = base;
    g_free(base);
  }
  if (name.empty() || name == "." || name == ".." || name == "/") name = "download";
  return name;
}

void write_to(DownloadCall& call, const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    call.error = "cannot write to " + path;
    webkit_download_cancel(call.download);
    return;
  }
  call.path = path;
  // The chooser has asked before replacing a file.
  webkit_download_set_allow_overwrite(call.download, TRUE);
  webkit_download_set_destination(call.download, uri);
  g_free(uri);
}

void write_nothing(DownloadCall& call) {
  call.cancelled = true;
  webkit_download_cancel(call.download);
}

std::string local_path(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  std::string path = name != nullptr ? name : "";
  g_free(name);
  return path;
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DownloadCall*>(data);
  std::string path = response == GTK_RESPONSE_ACCEPT ? local_path(GTK_FILE_CHOOSER(dialog)) : "";
  // Answered once: the destroy below must not cancel a chosen download.
  g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, call);
  call->chooser = nullptr;
  if (path.empty()) {
    write_nothing(*call);
  } else {
    write_to(*call, path);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The window went away with the chooser open.
void on_chooser_destroyed(GtkWidget*, gpointer data) {
  auto* call = static_cast<DownloadCall*>(data);
  call->chooser = nullptr;
  write_nothing(*call);
}

void ask_where(DownloadCall& call, ShellWindow* window) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Save File", window != nullptr ? GTK_WINDOW(window->window) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, downloads);
  } else {
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  }
  gtk_file_chooser_set_current_name(chooser, call.file.c_str());
  call.chooser = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), &call);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_chooser_destroyed), &call);
  gtk_widget_show_all(dialog);
}

gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
  auto* call = static_cast<DownloadCall*>(data);
  call->file = suggested_name(suggested);
  if (auto answer = test_answer()) {
    if (answer->empty() || *answer == "cancel") {
      write_nothing(*call);
    } else {
      write_to(*call, *answer);
    }
  } else {
    ask_where(*call, call->shell->window_by_label(call->window));
  }
  // The destination is set (or the download cancelled) here or once the user has chosen.
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* call = static_cast<DownloadCall*>(data);
  if (call->cancelled || g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    if (call->error.empty()) call->cancelled = true;
    return;
  }
  if (call->error.empty()) call->error = error != nullptr ? error->message : "the download failed";
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* call = static_cast<DownloadCall*>(data);
  const char* outcome = !call->error.empty() ? "failed" : call->cancelled ? "cancelled" : "saved";
  ordered_json payload = ordered_json::object();
  payload["error"] = call->error.empty() ? ordered_json(nullptr) : ordered_json(call->error);
  payload["file"] = call->file;
  payload["outcome"] = outcome;
  payload["path"] = std::string(outcome) == "saved" ? ordered_json(call->path) : ordered_json(nullptr);
  if (ShellWindow* window = call->shell->window_by_label(call->window)) {
    call->shell->deliver_event_to(*window, kFinishedEvent, payload);
  }
  if (call->chooser != nullptr) {
    // Ended while the user was still asked (the page went away): the question is moot.
    g_signal_handlers_disconnect_matched(call->chooser, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, call);
    gtk_widget_destroy(call->chooser);
  }
  g_signal_handlers_disconnect_matched(call->download, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, call);
  g_object_unref(call->download);
  delete call;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* call = new DownloadCall;
  call->shell = static_cast<DesktopShell*>(data);
  call->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  if (ShellWindow* window = call->shell->window_of_view(webkit_download_get_web_view(download))) {
    call->window = window->label;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), call);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), call);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), call);
}

}  // namespace

void handle_downloads(WebKitWebContext* web_context, DesktopShell& shell) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), &shell);
}

}  // namespace velto::shell
