/*
 * Keeps named enclaves and runs agents inside them under a shared cap. Creating one appends a
 * record to the bridge list and puts a fresh counter in the map; spawning takes a place in that
 * counter, registers the run and gives the place back when the call returns. Status walks the
 * records and looks up each counter by id. The list and the map have separate locks, and no
 * function here holds both at once.
 */
#include "enclaves/enclaves.hpp"

#include <mutex>
#include <shared_mutex>

#include "agent/run_args.hpp"
#include "agent/run_core.hpp"
#include "agent/run_registry.hpp"
#include "app/app_state.hpp"
#include "base/folders.hpp"
#include "base/text.hpp"
#include "mcp/client_state.hpp"
#include "mcp/model_tools.hpp"

namespace velto {
namespace {

std::string app_data_folder_text() {
  auto folder = folders::app_data_folder();
  return folder ? text::to_utf8_lossy(folder->string()) : std::string();
}

// Holds one place in an enclave for the life of a run.
class EnclaveSlot {
 public:
  EnclaveSlot(EnclaveManager& manager, std::shared_ptr<Enclave> enclave)
      : manager_(manager), enclave_(std::move(enclave)) {}
  // Runs on every way out of a spawn. The slot shares ownership of its Enclave, so if the id is
  // created again meanwhile, the decrement lands on the old counter and leaves the new one alone.
  ~EnclaveSlot() {
    std::unique_lock guard(manager_.enclaves_lock);
    if (enclave_->active_agents > 0) --enclave_->active_agents;
  }
  EnclaveSlot(const EnclaveSlot&) = delete;
  EnclaveSlot& operator=(const EnclaveSlot&) = delete;

 private:
  EnclaveManager& manager_;
  std::shared_ptr<Enclave> enclave_;
};

size_t shared_mcp_tool_count(AppState& state) {
  std::shared_ptr<const McpClientState> mcp;
  {
    // Only the pointer is copied under the lock; the tools are converted after it is released.
    std::shared_lock guard(state.mcp_lock);
    mcp = state.mcp;
  }
  return mcp ? mcp_tools_as_model_tools(mcp->tools).size() : 0;
}

}  // namespace

CommandResult create_enclave_command(CommandCall& call) {
  auto manager = call.state<EnclaveManager>("manager");
  std::string enclave_id = call.args.text("enclaveId");
  uint64_t max_memory_mb = call.args.u64("maxMemoryMb");
  auto record = std::make_shared<SwarmBridgeRecord>(SwarmBridgeRecord{enclave_id, app_data_folder_text(), max_memory_mb});
  {
    std::unique_lock guard(manager->bridge_lock);
    manager->bridge.push_back(std::move(record));
  }
  {
    std::unique_lock guard(manager->enclaves_lock);
    manager->enclaves[enclave_id] = std::make_shared<Enclave>();
  }
  return ordered_json("Enclave " + enclave_id + " created successfully");
}

CommandResult spawn_agent_in_enclave_command(CommandCall& call) {
  auto manager = call.state<EnclaveManager>("manager");
  auto state = call.state<AppState>("state");
  std::string enclave_id = call.args.text("enclaveId");
  const RunAgentArgs args = run_agent_args_argument(call.args);
  std::shared_ptr<Enclave> enclave;
  {
    // The check and the increment under one hold: concurrent spawns cannot both pass.
    std::unique_lock guard(manager->enclaves_lock);
    auto found = manager->enclaves.find(enclave_id);
    if (found == manager->enclaves.end()) return fail("Enclave " + enclave_id + " not found");
    // With 49 active the spawn passes and makes it 50; the next one is refused.
    if (found->second->active_agents >= kEnclaveCapacity) return fail("Enclave capacity reached (Max 50)");
    ++found->second->active_agents;
    enclave = found->second;
  }
  // Built right after the increment, so the early returns below also give the place back.
  EnclaveSlot slot(*manager, std::move(enclave));
  CancelToken token = register_run(*state, args.id);
  if (!token) return fail("Agent '" + args.name + "' is already running.");
  // Made only once register_run has granted a token, so a refused duplicate never holds a
  // registration for the id of the run in progress. Being declared after the slot, it is destroyed
  // before the place is freed.
  RunRegistration registration(*state, args.id);
  Status result = run_agent_core(call.app, *state, args, token);
  if (!result) return result.failure();
  return ordered_json("Agent " + args.id + " spawned in enclave " + enclave_id);
}

CommandResult get_enclave_status_command(CommandCall& call) {
  auto manager = call.state<EnclaveManager>("manager");
  auto state = call.state<AppState>("state");
  std::vector<std::string> ids;
  {
    std::shared_lock guard(manager->bridge_lock);
    for (const auto& record : manager->bridge) ids.push_back(record->enclave_id);
  }
  const size_t tools = shared_mcp_tool_count(*state);
  ordered_json out = ordered_json::array();
  std::shared_lock guard(manager->enclaves_lock);
  for (const auto& id : ids) {
    // An id created twice is listed twice, and both entries read the one counter now in the map.
    auto found = manager->enclaves.find(id);
    ordered_json status = ordered_json::object();
    status["enclave_id"] = id;
    status["active_agents"] = found != manager->enclaves.end() ? found->second->active_agents : 0;
    status["mcp_tools_shared"] = found != manager->enclaves.end() ? tools : 0;
    status["is_healthy"] = true;
    out.push_back(std::move(status));
  }
  return out;
}

}  // namespace velto
