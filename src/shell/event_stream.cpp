// Events from the core to the pages. Each ready page keeps one "events" call open; the shell
// answers it with the records waiting, a part at a time, and holds it while none wait. The
// page parses a part and hands it out in slices, so a flood costs neither script compilation
// nor one long task.
#include "shell/desktop_shell.hpp"

namespace velto::shell {
namespace {

// Records are joined into parts of about this size: large enough that a flood costs few
// round trips, small enough that the page takes one in quickly (a terminal flood comes in
// large events, a token stream in many small ones).
constexpr size_t kPartBytes = 1024 * 1024;
constexpr size_t kPartRecords = 512;

// A document that is no longer its window's page (a reload keeps the old one running for a
// while) stops asking on this answer.
void tell_to_stop(EventsReply& reply) {
  if (!reply) return;
  auto stopped = std::move(reply);
  reply = nullptr;
  stopped(std::nullopt);
}

}  // namespace

void DesktopShell::deliver_event(const std::string& event, const ordered_json& payload) {
  deliver_record(webui::event_record(event, payload), nullptr);
}

void DesktopShell::deliver_record(const std::string& record, const EventBacklog::Ticket& ticket) {
  for (auto& [label, window] : windows_) {
    if (!webui::window_may_call_core(label)) continue;
    // A page still loading keeps its events without a ticket: it may never get ready, and
    // nobody should wait for it.
    if (auto now = window->events.offer(record)) send_soon(*window, std::move(*now), ticket);
  }
}

void DesktopShell::deliver_event_to(ShellWindow& window, const std::string& event, const ordered_json& payload) {
  if (!webui::window_may_call_core(window.label)) return;
  if (auto now = window.events.offer(webui::event_record(event, payload))) send_soon(window, std::move(*now), nullptr);
}

void DesktopShell::mark_ready(ShellWindow& window, const std::string& page) {
  window.page = page;
  for (auto& record : window.events.mark_ready()) send_soon(window, std::move(record), nullptr);
}

void DesktopShell::page_replaced(ShellWindow& window) {
  window.events.navigated();
  window.outbox.drop();
  window.parts.clear();
  window.page.clear();
  tell_to_stop(window.pull);
}

void DesktopShell::send_soon(ShellWindow& window, std::string record, EventBacklog::Ticket ticket) {
  window.outbox.push(std::move(record), std::move(ticket));
  schedule_flush();
}

void DesktopShell::schedule_flush() {
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  // After the events already posted to this loop, so that they leave in one part.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        static_cast<DesktopShell*>(data)->flush_events();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void DesktopShell::flush_events() {
  flush_scheduled_ = false;
  for (auto& [label, window] : windows_) answer_pull(*window);
}

void DesktopShell::pull_events(ShellWindow& window, const std::string& page, EventsReply reply) {
  if (!window.events.ready() || page != window.page) {
    tell_to_stop(reply);
    return;
  }
  // The page asks again only once it has handled the part it was given; a call still held
  // is one the page has given up on.
  window.outbox.done(window.outbox.serial());
  tell_to_stop(window.pull);
  window.pull = std::move(reply);
  answer_pull(window);
}

void DesktopShell::answer_pull(ShellWindow& window) {
  if (!window.pull) return;
  auto part = window.outbox.take(kPartBytes, kPartRecords);
  if (!part) return;
  auto reply = std::move(window.pull);
  window.pull = nullptr;
  reply(std::move(part->body));
}

}  // namespace velto::shell
