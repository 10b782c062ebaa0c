// The interface commands in dispatch order: a name is looked up from the top, so the order
// is part of the behaviour. Each subsystem lists its own rows in its own file; a name
// without a body answers that the command is not available in this build.
#include "commands/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/bindings.hpp"

namespace velto {
namespace {

// S: touches only the app's state or local files; runs on the command thread, in order.
// W: synchronous for its caller, but waits on a child program, the network, a peer's answer
//    or a timer (git, npx, port probes, the file manager, the window manager, the file-drop
//    worker); runs as a task of its own, so keystrokes, settings and status calls never
//    queue behind it.
// A: asynchronous.
constexpr auto S = CommandMode::sync;
constexpr auto W = CommandMode::waits;
constexpr auto A = CommandMode::async;

struct OrderRow {
  std::string_view name;
  CommandMode mode;
};

constexpr OrderRow kDispatchOrder[] = {
    {"admin_verify", S},
    {"list_models", A},
    {"list_provider_models", A},
    {"index_secondvelto", A},
    {"secondvelto_status", S},
    {"get_local_boot_intent", S},
    {"load_settings", S},
    {"save_settings", S},
    {"search_secondvelto", A},
    {"search_trelloc_rag", A},
    {"trelloc_rag_health", A},
    {"index_workspace", A},
    {"retrieve_code", A},
    {"mcp_tools", S},
    {"qm_list_campaigns", S},
    {"qm_run_once", A},
    {"qm_activity", S},
    {"qm_start_daemon", A},
    {"qm_stop_daemon", S},
    {"qm_open_config", W},
    {"run_agent", A},
    {"cancel_agent", S},
    {"cancel_all", S},
    {"setup_coder_model", A},
    {"provider_status", S},
    {"revert_checkpoint", W},
    {"term_spawn", S},
    {"term_input", S},
    {"term_resize", S},
    {"term_kill", S},
    {"load_external_plugins", S},
    {"read_dir_contents", S},
    {"lock_network_routes", W},
    {"verify_network_routes", W},
    {"list_os_windows", S},
    {"attach_window_to_cell", W},
    {"start_lan_server", A},
    {"stop_lan_server", S},
    {"lan_server_status", S},
    {"read_text_file", S},
    {"open_external_url", S},
    {"launch_desktop_shortcut", S},
    {"launch_gemini_fennix", S},
    {"reveal_path", W},
    {"provider_secret_status", S},
    {"save_provider_secret", S},
    {"delete_provider_secret", S},
    {"validate_provider_account_acl", S},
    {"work_package_artifact_mirrors_load", S},
    {"work_package_artifact_mirrors_save", S},
    {"go_fabric_status", A},
    {"start_go_fabric_daemon", A},
    {"compile_go_fabric_plan", A},
    {"go_fabric_enqueue_task", A},
    {"go_fabric_control_task", A},
    {"go_fabric_compact_tasks", A},
    {"go_fabric_update_compaction_schedule", A},
    {"go_fabric_tasks", A},
    {"go_fabric_tasks_for_node", A},
    {"go_fabric_node_blackboard", A},
    {"go_fabric_work_once", A},
    {"go_fabric_worker_pool_status", S},
    {"start_go_fabric_worker_pool", S},
    {"stop_go_fabric_worker_pool", S},
    {"rag_preflight", A},
    {"rag_postflight", A},
    {"record_engine_event", S},
    {"engine_matrix", S},
    {"engine_benchmark", W},
    {"path_search", S},
    {"workspace_skill_detect", S},
    {"run_verification", W},
    {"pelk_status", W},
    {"start_pelk_proxy", W},
    {"quarnex_inventory", A},
    {"llamacpp_inventory", A},
    {"start_llamacpp_profile", S},
    {"stop_llamacpp_profile", S},
    {"fennix_bridge_status", S},
    {"fennix_submit", W},
    {"holmvane_control_plane_status", S},
    {"create_enclave", A},
    {"spawn_agent_in_enclave", A},
    {"get_enclave_status", A},
    {"zadoruza_runtime_smoke", A},
    {"resolve_fennix_ask", A},
    {"claude_session_start", S},
    {"claude_session_cancel", S},
    {"antigravity_session_start", S},
    {"antigravity_session_cancel", S},
    {"health_snapshot", S},
    {"quarnex_hardware_tier_status", S},
    {"quarnex_ensure_base_weights", A},
    {"get_initial_workspace", S},
    // Added here: isolated worktrees for agent runs (git work runs as a task).
    {"create_workspace", A},
    {"cleanup_workspace", A},
};
static_assert(std::size(kDispatchOrder) == kCommandCount);

[[noreturn]] void wiring_fault(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "command table: %.*s %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(name.size()), name.data());
  std::abort();
}

std::vector<CommandRow> join_rows() {
  std::vector<CommandRow> table;
  table.reserve(kCommandCount);
  for (const auto& row : kDispatchOrder) table.push_back({row.name, row.mode, nullptr});
  using Source = std::span<const CommandBinding> (*)();
  for (Source source : {shell_commands, model_access_commands, knowledge_commands, agent_commands,
                        local_services_commands, orchestration_commands}) {
    for (const auto& binding : source()) {
      auto found = std::find_if(table.begin(), table.end(), [&](const CommandRow& row) { return row.name == binding.name; });
      if (found == table.end()) wiring_fault("no row in the dispatch order for", binding.name);
      if (found->body != nullptr) wiring_fault("bound twice:", binding.name);
      found->body = binding.body;
    }
  }
  return table;
}

}  // namespace

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> table = join_rows();
  return table;
}

void install_commands(App& app) { app.set_commands(command_table()); }

}  // namespace velto
