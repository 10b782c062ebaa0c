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
#include "webui/message_parts.hpp"

namespace velto::shell {

class DesktopShell;

// Answers a page's "events" call: the JSON text of a part, or nothing to make it stop asking.
using EventsReply = std::function<void(std::optional<std::string> records)>;

struct ShellWindow {
  DesktopShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  webui::WindowEventQueue events;
  // Event records on their way to the ready page, a part at a time (see EventOutbox).
  webui::EventOutbox outbox;
  // Long messages from the page, joined part by part.
  webui::MessageParts parts;
  // The document that said it is ready, and its call for its next events, held while none
  // wait.
  std::string page;
  EventsReply pull;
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
  ShellWindow* window_by_label(const std::string& label);
  ShellWindow* window_of_view(WebKitWebView* view);

  // Hands an event to every window that may hear it (GTK thread). The ticket, if any,
  // counts the record in the app's event backlog until every ready page has handled it.
  void deliver_event(const std::string& event, const ordered_json& payload);
  void deliver_record(const std::string& record, const EventBacklog::Ticket& ticket);
  // Hands an event to one window only (what its own page asked the shell for).
  void deliver_event_to(ShellWindow& window, const std::string& event, const ordered_json& payload);
  void mark_ready(ShellWindow& window, const std::string& page);
  // A page asks for its next events: answered now or once some wait; a page that is not
  // the window's ready page is told to stop asking.
  void pull_events(ShellWindow& window, const std::string& page, EventsReply reply);
  // The window shows a new document: the old page's events and request are dropped.
  void page_replaced(ShellWindow& window);

  // Runs a core command now, or once the set-up hook has finished.
  void when_set_up(std::function<void()> call);

  // Window bookkeeping, called from the GTK signal handlers.
  void window_destroyed(ShellWindow* window);

 private:
  void create_web_context();
  void send_soon(ShellWindow& window, std::string record, EventBacklog::Ticket ticket);
  void schedule_flush();
  void flush_events();
  void answer_pull(ShellWindow& window);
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

// Downloads of the pages: saved where the user chooses, the page told where.
void handle_downloads(WebKitWebContext* web_context, DesktopShell& shell);

}  // namespace velto::shell
