// The life of the process: command line, boot intent, set-up and the shell.
#pragma once

#include <string>

namespace velto {

class App;

int run(int argc, char** argv);

// Writes the start-up report to `path` and returns the process's exit code.
int write_startup_report(const std::string& path);

// The set-up hook: builds and registers the managed states.
void setup_app(App& app);

}  // namespace velto
