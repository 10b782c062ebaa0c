// The orchestration bridge: task fabric, path search, verification, telemetry, campaigns.
#include "commands/bindings.hpp"

#include "quillmarch/runner.hpp"
#include "runtime_bridge/artifact_mirrors.hpp"
#include "runtime_bridge/control_plane.hpp"
#include "runtime_bridge/engine_telemetry.hpp"
#include "runtime_bridge/fabric_daemon.hpp"
#include "runtime_bridge/fabric_tasks.hpp"
#include "runtime_bridge/fabric_worker.hpp"
#include "runtime_bridge/fennix_bridge.hpp"
#include "runtime_bridge/network_routes.hpp"
#include "runtime_bridge/path_search.hpp"
#include "runtime_bridge/pelk.hpp"
#include "runtime_bridge/runtime_smoke.hpp"
#include "runtime_bridge/skill_detect.hpp"
#include "runtime_bridge/verification.hpp"
#include "runtime_bridge/worker_pool.hpp"

namespace velto {

// Supplies 36 of the 96 bodies; the other five lists supply 60, so each row of kDispatchOrder gets
// one. Dropping a row here still builds and starts: the command keeps its null body and is
// answered as not available.
std::span<const CommandBinding> orchestration_commands() {
  // Eight of these are marked as waiting in kDispatchOrder: qm_open_config, the two network route
  // commands, engine_benchmark, run_verification, the two pelk commands and fennix_submit. Such a
  // body runs as a task of its own, at the same time as synchronous commands, so state it shares
  // with them needs a lock. The three worker pool commands are synchronous and hold the command
  // thread until they return.
  static const CommandBinding kRows[] = {
      {"qm_list_campaigns", qm_list_campaigns_command},
      {"qm_run_once", qm_run_once_command},
      {"qm_activity", qm_activity_command},
      {"qm_start_daemon", qm_start_daemon_command},
      {"qm_stop_daemon", qm_stop_daemon_command},
      {"qm_open_config", qm_open_config_command},
      {"lock_network_routes", lock_network_routes_command},
      {"verify_network_routes", verify_network_routes_command},
      {"work_package_artifact_mirrors_load", work_package_artifact_mirrors_load_command},
      {"work_package_artifact_mirrors_save", work_package_artifact_mirrors_save_command},
      {"go_fabric_status", go_fabric_status_command},
      {"start_go_fabric_daemon", start_go_fabric_daemon_command},
      {"compile_go_fabric_plan", compile_go_fabric_plan_command},
      {"go_fabric_enqueue_task", go_fabric_enqueue_task_command},
      {"go_fabric_control_task", go_fabric_control_task_command},
      {"go_fabric_compact_tasks", go_fabric_compact_tasks_command},
      {"go_fabric_update_compaction_schedule", go_fabric_update_compaction_schedule_command},
      {"go_fabric_tasks", go_fabric_tasks_command},
      {"go_fabric_tasks_for_node", go_fabric_tasks_for_node_command},
      {"go_fabric_node_blackboard", go_fabric_node_blackboard_command},
      {"go_fabric_work_once", go_fabric_work_once_command},
      {"go_fabric_worker_pool_status", go_fabric_worker_pool_status_command},
      {"start_go_fabric_worker_pool", start_go_fabric_worker_pool_command},
      {"stop_go_fabric_worker_pool", stop_go_fabric_worker_pool_command},
      {"record_engine_event", record_engine_event_command},
      {"engine_matrix", engine_matrix_command},
      {"engine_benchmark", engine_benchmark_command},
      {"path_search", path_search_command},
      {"workspace_skill_detect", workspace_skill_detect_command},
      {"run_verification", run_verification_command},
      {"pelk_status", pelk_status_command},
      {"start_pelk_proxy", start_pelk_proxy_command},
      {"fennix_bridge_status", fennix_bridge_status_command},
      {"fennix_submit", fennix_submit_command},
      {"holmvane_control_plane_status", holmvane_control_plane_status_command},
      {"zadoruza_runtime_smoke", zadoruza_runtime_smoke_command},
  };
  // The array becomes a span without a copy, which is valid after the return only because the
  // array is static. join_rows copies the names and body pointers into its table and does not keep
  // the span.
  return kRows;
}

}  // namespace velto
