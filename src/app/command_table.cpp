// The interface commands in dispatch order. A null body answers that the command is not
// available in this build.
#include "agent/checkpoints.hpp"
#include "agent/run_agent.hpp"
#include "agent/run_registry.hpp"
#include "app/admin.hpp"
#include "app/boot_intent.hpp"
#include "app/dispatcher.hpp"
#include "app/health_snapshot.hpp"
#include "app/provider_secrets.hpp"
#include "app/settings.hpp"
#include "mcp/model_tools.hpp"
#include "providers/model_lists.hpp"
#include "quarnex_client/coder_model.hpp"
#include "quarnex_client/inventory.hpp"
#include "quarnex_client/llamacpp_profile.hpp"
#include "quarnex_client/model_list.hpp"
#include "quillmarch/runner.hpp"
#include "runtime_bridge/artifact_mirrors.hpp"
#include "runtime_bridge/control_plane.hpp"
#include "runtime_bridge/engine_telemetry.hpp"
#include "runtime_bridge/fennix_bridge.hpp"
#include "runtime_bridge/network_routes.hpp"
#include "runtime_bridge/path_search.hpp"
#include "runtime_bridge/pelk.hpp"
#include "runtime_bridge/skill_detect.hpp"
#include "runtime_bridge/verification.hpp"
#include "runtime_bridge/worker_pool.hpp"
#include "secondvelto/status.hpp"
#include "weights_bootstrap/download.hpp"
#include "weights_bootstrap/tier_report.hpp"

namespace velto {
namespace {

// Rows with this mode are posted to the application's command queue and run one after another, so
// a slow body delays each command queued behind it. Choose it for bodies that finish quickly or
// that rely on not overlapping with other sync commands, such as a load and save of the same file.
// A body that waits on a program or the network belongs under CommandMode::waits or async.
constexpr auto S = CommandMode::sync;
// Rows with this mode are spawned on the executor, so their bodies may overlap with each other and
// with the command thread, and may finish in a different order from the calls. State that such a
// body shares with other commands needs its own locking. invoke_handler treats CommandMode::waits
// in the same way, since it singles out only sync.
constexpr auto A = CommandMode::async;

// Each row ties the exact name a caller sends to its mode and body. find_command scans from the
// top and returns the first match, so a second row with the same name would never be reached. A
// row with a null body is still found: calling term_spawn answers "command term_spawn is not
// available in this build", while a name with no row gives "Command ... not found". Change
// kCommandCount together with the rows: too many rows do not compile, but too few do, and leave
// trailing entries with an empty name and a null body.
const std::array<CommandRow, kCommandCount> kCommands = {{
    {"admin_verify", S, admin_verify_command},
    {"list_models", A, list_models_command},
    {"list_provider_models", A, list_provider_models_command},
    {"index_secondvelto", A, nullptr},
    {"secondvelto_status", S, secondvelto_status_command},
    {"get_local_boot_intent", S, get_local_boot_intent_command},
    {"load_settings", S, load_settings_command},
    {"save_settings", S, save_settings_command},
    {"search_secondvelto", A, nullptr},
    {"search_trelloc_rag", A, nullptr},
    {"trelloc_rag_health", A, nullptr},
    {"index_workspace", A, nullptr},
    {"retrieve_code", A, nullptr},
    {"mcp_tools", S, mcp_tools_command},
    {"qm_list_campaigns", S, qm_list_campaigns_command},
    {"qm_run_once", A, qm_run_once_command},
    {"qm_activity", S, qm_activity_command},
    {"qm_start_daemon", A, qm_start_daemon_command},
    {"qm_stop_daemon", S, qm_stop_daemon_command},
    {"qm_open_config", S, qm_open_config_command},
    {"run_agent", A, run_agent_command},
    {"cancel_agent", S, cancel_agent_command},
    {"cancel_all", S, cancel_all_command},
    {"setup_coder_model", A, setup_coder_model_command},
    {"provider_status", S, provider_status_command},
    {"revert_checkpoint", S, revert_checkpoint_command},
    {"term_spawn", S, nullptr},
    {"term_input", S, nullptr},
    {"term_resize", S, nullptr},
    {"term_kill", S, nullptr},
    {"load_external_plugins", S, load_external_plugins_command},
    {"read_dir_contents", S, nullptr},
    {"lock_network_routes", S, lock_network_routes_command},
    {"verify_network_routes", S, verify_network_routes_command},
    {"list_os_windows", S, nullptr},
    {"attach_window_to_cell", S, nullptr},
    {"start_lan_server", A, nullptr},
    {"stop_lan_server", S, nullptr},
    {"lan_server_status", S, nullptr},
    {"read_text_file", S, nullptr},
    {"open_external_url", S, nullptr},
    {"launch_desktop_shortcut", S, nullptr},
    {"launch_gemini_fennix", S, nullptr},
    {"reveal_path", S, nullptr},
    {"provider_secret_status", S, provider_secret_status_command},
    {"save_provider_secret", S, save_provider_secret_command},
    {"delete_provider_secret", S, delete_provider_secret_command},
    {"validate_provider_account_acl", S, validate_provider_account_acl_command},
    {"work_package_artifact_mirrors_load", S, work_package_artifact_mirrors_load_command},
    {"work_package_artifact_mirrors_save", S, work_package_artifact_mirrors_save_command},
    {"go_fabric_status", A, nullptr},
    {"start_go_fabric_daemon", A, nullptr},
    {"compile_go_fabric_plan", A, nullptr},
    {"go_fabric_enqueue_task", A, nullptr},
    {"go_fabric_control_task", A, nullptr},
    {"go_fabric_compact_tasks", A, nullptr},
    {"go_fabric_update_compaction_schedule", A, nullptr},
    {"go_fabric_tasks", A, nullptr},
    {"go_fabric_tasks_for_node", A, nullptr},
    {"go_fabric_node_blackboard", A, nullptr},
    {"go_fabric_work_once", A, nullptr},
    {"go_fabric_worker_pool_status", S, go_fabric_worker_pool_status_command},
    {"start_go_fabric_worker_pool", S, start_go_fabric_worker_pool_command},
    {"stop_go_fabric_worker_pool", S, stop_go_fabric_worker_pool_command},
    {"rag_preflight", A, nullptr},
    {"rag_postflight", A, nullptr},
    {"record_engine_event", S, record_engine_event_command},
    {"engine_matrix", S, engine_matrix_command},
    {"engine_benchmark", S, engine_benchmark_command},
    {"path_search", S, path_search_command},
    {"workspace_skill_detect", S, workspace_skill_detect_command},
    {"run_verification", S, run_verification_command},
    {"pelk_status", S, pelk_status_command},
    {"start_pelk_proxy", S, start_pelk_proxy_command},
    {"quarnex_inventory", A, quarnex_inventory_command},
    {"llamacpp_inventory", A, llamacpp_inventory_command},
    {"start_llamacpp_profile", S, start_llamacpp_profile_command},
    {"stop_llamacpp_profile", S, stop_llamacpp_profile_command},
    {"fennix_bridge_status", S, fennix_bridge_status_command},
    {"fennix_submit", S, fennix_submit_command},
    {"holmvane_control_plane_status", S, holmvane_control_plane_status_command},
    {"create_enclave", A, nullptr},
    {"spawn_agent_in_enclave", A, nullptr},
    {"get_enclave_status", A, nullptr},
    {"zadoruza_runtime_smoke", A, nullptr},
    {"resolve_fennix_ask", A, nullptr},
    {"claude_session_start", S, nullptr},
    {"claude_session_cancel", S, nullptr},
    {"antigravity_session_start", S, nullptr},
    {"antigravity_session_cancel", S, nullptr},
    {"health_snapshot", S, health_snapshot_command},
    {"quarnex_hardware_tier_status", S, quarnex_hardware_tier_status_command},
    {"quarnex_ensure_base_weights", A, quarnex_ensure_base_weights_command},
    {"get_initial_workspace", S, get_initial_workspace_command},
}};

}  // namespace

// Returns the table by reference, not as a copy. It has static storage and is const, so pointers
// to its rows stay valid while the program runs. The dispatcher needs that from any table it is
// given: invoke_handler captures a row pointer in a task that may run after the call has returned,
// and run_command reads the row's name and body through it. A table built on the fly and returned
// by value would leave such tasks with dangling pointers.
const std::array<CommandRow, kCommandCount>& command_table() { return kCommands; }

}  // namespace velto
