/*
 * Checks a token against a key from the environment, where an unset key answers false, and answers
 * plugin loading with null.
 */
#include "app/admin.hpp"

#include <nlohmann/json.hpp>

#include "base/env.hpp"

namespace velto {

CommandResult admin_verify_command(CommandCall& call) {
  auto token = call.args.text("token");
  auto master = env::get("VELTO_IDE_MASTER_KEY");
  return ordered_json(master.has_value() && *master == token);
}

CommandResult load_external_plugins_command(CommandCall&) { return ordered_json(nullptr); }

}  // namespace velto
