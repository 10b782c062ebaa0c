/*
 * Owns the application's windows and runs the GTK main loop that serves them. A run builds one web
 * context for all windows, installs the event sink, opens the main window and starts the setup
 * before it enters the loop. Window records are kept by label, and GTK callbacks hold raw pointers
 * to them, so a record has to outlive its widget's signals. Commands wait in a queue until the
 * setup has finished; the queue and its flag have no lock, so other threads post their work to the
 * GTK thread.
 */
#include "shell/desktop_shell.hpp"

#include <cstdio>
#include <thread>

#include "app/app.hpp"
#include "base/folders.hpp"
#include "platform/painting.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/page_globals.hpp"
#include "shell/shell.hpp"
#include "shell/view_settings.hpp"
#include "shell/window_icon.hpp"

namespace velto::shell {
namespace {

// Leading slashes are dropped so that the join has exactly one: "/index.html" and "index.html"
// give the same address.
std::string page_url(const std::string& path) {
  std::string relative = path;
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  std::string url(webui::kAppOrigin);
  url.append("/").append(relative);
  return url;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document replaces the old one: it has not asked for events yet.
  if (window->committed_once) window->shell->page_replaced(*window);
  // Set after the check above, so the window's first page does not count as a replacement.
  window->committed_once = true;
}

// window.close() from the page, or WebDriver closing the window.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // Destroying the widget emits "destroy", and on_window_destroy then takes the record out of the
  // map.
  gtk_widget_destroy(window->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->shell->window_destroyed(window);
}

// An automation session is given the main window's existing view; the window is opened again only
// if it has been closed, and null is returned if that fails.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  if (auto* main = shell->main_window()) return main->view;
  auto opened = shell->open_window(shell->context().main_window);
  return opened ? (*opened)->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context().product_name.c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

}  // namespace

DesktopShell::DesktopShell(App& app, const webui::AppContext& context, const ShellOptions& options)
    : app_(app), context_(context), options_(options) {}

DesktopShell::~DesktopShell() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void DesktopShell::create_web_context() {
  // One context for every window, so local storage is shared by the main and pop-out pages
  // and kept across runs in the app's data folder.
  if (auto data = folders::app_data_folder()) {
    std::string base = (*data / "webview" / "data").string();
    std::string cache = (*data / "webview" / "cache").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                    cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    web_context_ = webkit_web_context_new_ephemeral();
  }
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web_context_, *this);
  handle_downloads(web_context_, *this);
  auto* security = webkit_web_context_get_security_manager(web_context_);
  // WebKit does not give a custom scheme these rights by itself: the first makes its pages count
  // as a secure origin, the second lets requests to it take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, "velto");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velto");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// Needs the web context, so create_web_context has to run first. The returned pointer is still
// owned by the window map and is valid only until the window is destroyed.
Result<ShellWindow*> DesktopShell::open_window(const webui::WindowSettings& settings) {
  if (!webui::valid_window_label(settings.label)) {
    return fail("invalid window label \"" + settings.label + "\": use letters, digits, '-' and '_'");
  }
  if (windows_.count(settings.label) != 0) return fail("a window with label `" + settings.label + "` already exists");
  auto window = std::make_unique<ShellWindow>();
  window->shell = this;
  window->label = settings.label;
  window->content = webkit_user_content_manager_new();
  // Injected at document start so that the page's own scripts find the globals in place, and only
  // in the top frame, so embedded frames do not get them.
  auto* script = webkit_user_script_new(kPageGlobalsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content, script);
  webkit_user_script_unref(script);
  connect_bridge(*window);

  // The context, the content manager and the automation flag can be set only while the view is
  // being constructed, hence g_object_new with properties.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                              window->content, "is-controlled-by-automation",
                                              options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(window->content);  // the view holds it now
  apply_view_settings(webkit_web_view_get_settings(window->view));

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window->window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window->window), settings.width, settings.height);
  if (settings.min_width > 0 || settings.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

  // Moving the unique_ptr into the map does not move the record itself, so this pointer stays good
  // for the signal handlers.
  ShellWindow* raw = window.get();
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), raw);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroy), raw);
  windows_.emplace(settings.label, std::move(window));

  // Loading starts only after the bridge, the signals and the map entry are in place, so the first
  // commit is seen and the page's first message finds a registered window.
  webkit_web_view_load_uri(raw->view, page_url(settings.url).c_str());
  gtk_widget_show_all(raw->window);
  return raw;
}

ShellWindow* DesktopShell::main_window() { return window_by_label(context_.main_window.label); }

ShellWindow* DesktopShell::window_by_label(const std::string& label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

ShellWindow* DesktopShell::window_of_view(WebKitWebView* view) {
  for (auto& [label, window] : windows_) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

void DesktopShell::window_destroyed(ShellWindow* window) {
  // Keep the record alive until this signal has returned.
  auto found = windows_.find(window->label);
  if (found == windows_.end()) return;
  auto record = std::move(found->second);
  windows_.erase(found);
  // The deferred call does nothing but own the record; the record is freed when the call is
  // discarded, after the current handler has returned.
  defer_on_gtk([keep = std::shared_ptr<ShellWindow>(std::move(record))] {});
  // The main loop ends with the last window, whichever that is; closing the main window while a
  // pop-out is open does not end it.
  if (windows_.empty()) gtk_main_quit();
}

// Must be called on the GTK thread, since the flag and the queue are used without a lock. Before
// the setup has finished the call is queued; afterwards it runs at once, inside this function.
void DesktopShell::when_set_up(std::function<void()> call) {
  if (set_up_) {
    call();
  } else {
    held_calls_.push_back(std::move(call));
  }
}

void DesktopShell::start_setup() {
  if (!options_.setup) {
    set_up_ = true;
    return;
  }
  // The hook may wait seconds for the rotating proxy; it runs beside the main loop so the
  // windows keep painting, and commands wait for it instead.
  std::thread([this] {
    options_.setup(app_);
    // Only the hook runs on the worker thread; the flag and the held calls are left to the GTK
    // thread.
    post_to_gtk([this] { setup_finished(); });
  }).detach();
}

void DesktopShell::setup_finished() {
  set_up_ = true;
  // The queue is emptied into a local first, and the flag is already set, so a held call that
  // comes back to when_set_up runs directly and does not change the list being walked. Calls run
  // in the order they arrived.
  auto held = std::move(held_calls_);
  held_calls_.clear();
  for (auto& call : held) call();
}

int DesktopShell::run() {
  create_web_context();
  // The record is made on the emitting thread, so a flood's encoding never holds up the
  // windows, and it counts in the backlog from this moment on.
  app_.set_event_sink([this](const std::string& event, const ordered_json& payload) {
    auto record = std::make_shared<std::string>(webui::event_record(event, payload));
    // The ticket is taken before posting and travels with the record, so the backlog includes
    // records still waiting for the GTK thread.
    EventBacklog::Ticket ticket = event_backlog(app_).hold(record->size());
    post_to_gtk([this, record, ticket] { deliver_record(*record, ticket); });
  });
  auto opened = open_window(context_.main_window);
  if (!opened) {
    std::fprintf(stderr, "error while running application: %s\n", opened.error().c_str());
    return 1;
  }
  start_setup();
  gtk_main();
  // Once the loop has ended nothing would deliver posted records, so the sink is removed.
  app_.set_event_sink(nullptr);
  return 0;
}

int run_shell(App& app, const webui::AppContext& context, const ShellOptions& options) {
  platform::prefer_cpu_painting_without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running application: cannot open the display\n");
    return 1;
  }
  use_window_icons();
  // Lives to the end of the process: background tasks may still post to it.
  auto* shell = new DesktopShell(app, context, options);
  return shell->run();
}

}  // namespace velto::shell
