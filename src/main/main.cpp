// Velto IDE's entry: everything happens in run().
#include "startup/startup.hpp"
#include "shell/shell.hpp"
#include "webui/embedded_assets.hpp"

int main(int argc, char** argv) {
  velto::run(argc, argv, velto::shell::run_shell, velto::webui::embedded_asset_manifest());
}
