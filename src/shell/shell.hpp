// The desktop shell on WebKitGTK: windows, web views, the asset scheme, the command bridge
// and event delivery. Everything here runs on the GTK main thread, which never runs a
// command body.
#pragma once

#include "startup/startup.hpp"

namespace velto::shell {

int run_shell(App& app, const webui::AppContext& context, const ShellOptions& options);

}  // namespace velto::shell
