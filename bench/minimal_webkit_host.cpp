// The baseline for the shell benchmark: the least a WebKitGTK program needs to show the
// built interface. One window, one web view, the built folder served as-is from disk under a
// private scheme, automation allowed so the benchmark can read the page's paint timing.
//   minimal_webkit_host <built folder>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Opens one GTK window with a web view and serves a folder to it through the app scheme. main
// fills in g_root and g_view before it enters the main loop, and the callbacks read them from
// there: on_request answers page loads out of the folder, and an automation session is handed the
// existing view.
std::string g_root;
WebKitWebView* g_view = nullptr;

// The suffix match is case-sensitive, and other files, such as images and fonts, go out as plain
// bytes.
const char* content_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The path keeps its leading slash, so it can be appended to g_root without a separator.
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream in(g_root + path, std::ios::binary);
  if (!in) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string body = buffer.str();
  // The stream reads from its own copy because body is destroyed when this function returns;
  // g_free releases the copy along with the stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                             static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), content_type(path));
  g_object_unref(stream);
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  g_root = argv[1];
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1600, 1000);
  // is-controlled-by-automation can be set only at construction, hence g_object_new. The view
  // returned by on_create_view must have it.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(g_view, "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
