/*
 * Holds two of the start-up jobs, each as a body that runs on the calling thread and a starter
 * that queues that body on the app's executor.
 */
#include "startup/startup_tasks.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "secondvelto/indexes.hpp"
#include "weights_bootstrap/tier_report.hpp"

namespace velto {

void auto_index_secondvelto(App& app) {
  auto state = app.states().get<AppState>();
  if (!state) return;
  (void)build_secondvelto_index(app, *state);
}

void start_secondvelto_auto_index(App& app) {
  // The task captures the application by reference, so `app` must outlive it.
  app.executor().spawn([&app] { auto_index_secondvelto(app); });
}

void announce_hardware_tier(App& app) {
  auto report = hardware_tier_report();
  if (!report) return;
  app.emit("quarnex-tier-ready", hardware_tier_report_json(*report));
}

void start_hardware_tier_announcement(App& app) {
  app.executor().spawn([&app] { announce_hardware_tier(app); });
}

}  // namespace velto
