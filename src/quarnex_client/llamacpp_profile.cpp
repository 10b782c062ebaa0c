/*
 * Answers the start and stop commands for llama.cpp profiles without touching a process: start
 * fails with a hint about LOCAL_INFERENCE_URL, stop succeeds with `running` false, and both echo
 * the profile name from the call.
 */
#include "quarnex_client/llamacpp_profile.hpp"

namespace velto {
namespace {

std::string profile_name(CommandCall& call) { return call.args.opt_text("profileId").value_or("default"); }

}  // namespace

CommandResult start_llamacpp_profile_command(CommandCall& call) {
  return fail("llama.cpp profile '" + profile_name(call) +
              "' is not wired to a local launcher; configure LOCAL_INFERENCE_URL for inventory/use");
}

CommandResult stop_llamacpp_profile_command(CommandCall& call) {
  json record = json::object();
  record["message"] = "No ZadorUZA-managed llama.cpp process was running.";
  record["profileId"] = profile_name(call);
  record["running"] = false;
  record["schema"] = "zadoruza.llamacpp_profile_control.v1";
  return ordered_json(record);
}

}  // namespace velto
