/*
 * Runs notify-send and blocks until it ends, then starts xdg-open on the deep link, detached, if
 * the printed text names the action.
 */
#include "platform/startup_notification.hpp"

#include "base/process.hpp"
#include "base/text.hpp"

namespace velto::platform {

std::vector<std::string> startup_notification_command() {
  // The key between the equals signs, `default`, is what notification_activated compares with;
  // change both together.
  return {"notify-send",
          "--app-name=Velto IDE",
          "--action=default=Open chat",
          "Quarnex local is online",
          "Velto IDE local lane ready — click to open chat. (Not Antigravity.)"};
}

bool notification_activated(const std::string& output) { return text::trim(output) == "default"; }

void show_startup_toast() {
  process::SpawnOptions options;
  options.argv = startup_notification_command();
  auto result = process::run(options);
  if (!result || !notification_activated(result->out)) return;
  process::SpawnOptions open;
  open.argv = {"xdg-open", kOpenChatLink};
  open.out = process::Stdio::null;
  open.err = process::Stdio::null;
  (void)process::spawn_detached(open);
}

}  // namespace velto::platform
