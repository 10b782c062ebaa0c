#include "startup/startup_tasks.hpp"

#include "app/app.hpp"
#include "mcp/connect.hpp"
#include "weights_bootstrap/tier_report.hpp"

namespace velto {

void announce_hardware_tier(App& app) {
  auto report = hardware_tier_report();
  if (!report) return;
  app.emit("quarnex-tier-ready", hardware_tier_report_json(*report));
}

void start_mcp_bootstrap(App& app) {
  app.executor().spawn([&app] { connect_mcp_servers(app); });
}

void start_hardware_tier_announcement(App& app) {
  app.executor().spawn([&app] { announce_hardware_tier(app); });
}

}  // namespace velto
