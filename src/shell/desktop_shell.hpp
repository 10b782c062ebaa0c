// The shell's state on the GTK thread: the shared web context, the windows by label, and
// the commands held back until the set-up hook has finished.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "startup/startup.hpp"
#include "app/event_backlog.hpp"
#include "base/result.hpp"
#include "webui/app_context.hpp"
#include "webui/bridge_protocol.hpp"

namespace velto::shell {

class DesktopShell;

struct ShellWindow {
  DesktopShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  webui::WindowEventQueue events;
  // Event scripts on their way to the ready page, a part at a time (see EventOutbox).
  webui::EventOutbox outbox;
  // Expires with the window: a part's answer that comes later finds nothing to update.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  bool committed_once = false;
};

class DesktopShell {
 public:
  DesktopShell(App& app, const webui::AppContext& context, const ShellOptions& options);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  int run();

  App& app() { return app_; }
  const webui::AppContext& context() const { return context_; }

  // Opens a window on a page of the app. Fails for a label in use or not allowed.
  Result<ShellWindow*> open_window(const webui::WindowSettings& settings);
  ShellWindow* main_window();

  // Hands an event to every window that may hear it (GTK thread). The ticket, if any,
  // counts the script in the app's event backlog until every ready page has run it.
  void deliver_event(const std::string& event, const ordered_json& payload);
  void deliver_script(const std::string& script, const EventBacklog::Ticket& ticket);
  void mark_ready(ShellWindow& window);

  // Runs a core command now, or once the set-up hook has finished.
  void when_set_up(std::function<void()> call);

  // Window bookkeeping, called from the GTK signal handlers.
  void window_destroyed(ShellWindow* window);

 private:
  void create_web_context();
  void send_soon(ShellWindow& window, std::string script, EventBacklog::Ticket ticket);
  void schedule_flush();
  void flush_events();
  static void on_part_run(GObject* view, GAsyncResult* result, gpointer data);
  void start_setup();
  void setup_finished();

  App& app_;
  const webui::AppContext& context_;
  ShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  bool set_up_ = false;
  bool flush_scheduled_ = false;
  std::vector<std::function<void()>> held_calls_;
};

// Installed on each window's content manager: the bridge's script messages.
void connect_bridge(ShellWindow& window);

// "select_folder" / "select_file": the chosen path, nothing when closed without a choice.
using ChooserAnswer = std::function<void(Result<std::optional<std::string>>)>;
void open_file_chooser(ShellWindow& window, bool folder, const json& args, ChooserAnswer answer);

// The "velto" scheme's request handler.
void register_asset_scheme(WebKitWebContext* web_context, DesktopShell& shell);

}  // namespace velto::shell
