// The desktop notification shown when Velto IDE is started with "--startup". Activating it
// opens the deep link "zadoruza://open-chat", which the installed desktop entry hands back to
// the executable.
#pragma once

#include <string>
#include <vector>

namespace velto::platform {

inline constexpr const char* kOpenChatLink = "zadoruza://open-chat";

// The notify-send command line of the notification.
std::vector<std::string> startup_notification_command();

// True when notify-send's output names the activated action.
bool notification_activated(const std::string& output);

// Shows the notification and waits until it is closed; opens the deep link when it was
// activated. Failures (no notify-send, no notification service) are ignored.
void show_startup_toast();

}  // namespace velto::platform
