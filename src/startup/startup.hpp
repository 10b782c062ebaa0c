// The life of the process: command line, boot intent, hand-over to a running window, the
// start-up notification, the compiled context and the desktop shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/boot_intent.hpp"
#include "base/result.hpp"
#include "webui/app_context.hpp"

namespace velto {

class App;

struct ShellOptions {
  bool automation = false;  // WebDriver sessions may drive the windows
  // The set-up hook; the shell runs it once its windows exist, before any command.
  std::function<void(App&)> setup;
};

// Runs the desktop shell until its last window closes and returns the exit code.
using ShellEntry = std::function<int(App& app, const webui::AppContext& context, const ShellOptions& options)>;

// The whole life of the process; ends it with the exit code.
[[noreturn]] void run(int argc, char** argv, const ShellEntry& shell, const webui::AssetManifest& assets);

// Writes the start-up report to `path` and returns the process's exit code.
int write_startup_report(const std::string& path);

// "--automation" anywhere after the program's path.
bool automation_requested(const std::vector<std::string>& args);

// When a chat is to be opened and a window titled "Velto IDE" runs, that window is brought
// forward; true when this process should then end (not started with "--startup").
bool hand_over_to_running_window(const LocalBootIntent& intent);

// Builds the compiled context on a thread with an 8 MiB stack and joins it. The failure
// text says what went wrong.
Result<webui::AppContext> build_context_on_own_thread(const webui::AssetManifest& assets);

}  // namespace velto
