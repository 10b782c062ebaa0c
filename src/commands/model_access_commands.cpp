// Model access: model lists, the local runtime, coder model and weights.
#include "commands/bindings.hpp"

#include "model_access/model_lists.hpp"
#include "quarnex_client/coder_model.hpp"
#include "quarnex_client/inventory.hpp"
#include "quarnex_client/llamacpp_profile.hpp"
#include "quarnex_client/model_list.hpp"
#include "weights_bootstrap/download.hpp"
#include "weights_bootstrap/tier_report.hpp"

namespace velto {

std::span<const CommandBinding> model_access_commands() {
  // In kDispatchOrder the two model lists, the two inventories, setup_coder_model and
  // quarnex_ensure_base_weights are asynchronous and the other three synchronous. A synchronous
  // body that comes to wait on the network or a child program needs its mode changed there, or it
  // holds up the command thread.
  static const CommandBinding kRows[] = {
      {"list_models", list_models_command},
      {"list_provider_models", list_provider_models_command},
      {"setup_coder_model", setup_coder_model_command},
      {"quarnex_inventory", quarnex_inventory_command},
      {"llamacpp_inventory", llamacpp_inventory_command},
      {"start_llamacpp_profile", start_llamacpp_profile_command},
      {"stop_llamacpp_profile", stop_llamacpp_profile_command},
      {"quarnex_hardware_tier_status", quarnex_hardware_tier_status_command},
      {"quarnex_ensure_base_weights", quarnex_ensure_base_weights_command},
  };
  return kRows;
}

}  // namespace velto
