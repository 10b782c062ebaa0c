// The nineteen arguments of one agent run, as the interface sends them under "args".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "providers/chat.hpp"

namespace velto {

struct RunAgentArgs {
  std::string id;  // the registry key and the id of every event of the run
  std::string name;
  std::string model;
  std::string system_prompt;
  std::string prompt;
  bool use_second_velto = false;
  float temperature = 0.15f;
  uint32_t num_ctx = 8192;
  uint64_t top_k = 5;
  std::string provider = "quarnex";
  uint32_t max_tokens = 8192;
  bool agent_mode = false;
  std::string workspace;
  std::string verify_cmd;
  bool escalate = false;
  std::vector<HistoryTurn> history;
  std::vector<ImageData> images;
  std::string run_id;
  std::map<std::string, std::string> api_keys;  // provider kind name -> key
};

class ArgReader;

// Reads the record from an object (unknown keys ignored, null never accepted) or from an
// array of the nineteen values in declared order. `repeated` names the members the call's
// text gave twice; one of the nineteen among them refuses the record. The failure is the
// reason text that the dispatcher puts after "invalid args `args` for command `run_agent`: ".
Result<RunAgentArgs> decode_run_agent_args(const json& value, const std::vector<std::string>& repeated = {});

// The command argument "args" decoded, or the dispatcher's rejection (ArgumentError).
RunAgentArgs run_agent_args_argument(const ArgReader& args);

}  // namespace velto
