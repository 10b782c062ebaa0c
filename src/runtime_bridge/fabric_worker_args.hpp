// The worker arguments of the task-fabric commands (the one-shot worker and the pool commands).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"

namespace velto {

struct FabricWorkerArgs {
  std::string worker_id;
  std::string provider;
  std::string account;
  std::string model;
  std::string rag_node_id;
  std::string team;
  std::string squad;
  std::string node_id;
  std::optional<int64_t> max_rank;
  std::optional<uint64_t> poll_ms;
  std::string pool_id;
};

// Every member may be missing; a text member that is not a JSON string (null included), or
// a member the call named twice (`repeated`, the names given more than once), gives the
// reason text; a value that is not an object expects "struct FabricWorkerArgs".
Result<FabricWorkerArgs> decode_fabric_worker_args(const json& value, const std::vector<std::string>& repeated = {});

// The required argument "args" of a command; throws the dispatcher's rejection.
FabricWorkerArgs fabric_worker_args(const ArgReader& args);

}  // namespace velto
