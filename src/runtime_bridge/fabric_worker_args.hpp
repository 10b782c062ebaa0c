// The worker arguments of the task-fabric commands (the one-shot worker and the pool commands).
#pragma once

#include <optional>
#include <string>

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

// Every member may be missing; a text member that is not a JSON string (null included)
// gives the reason text; a value that is not an object expects "struct FabricWorkerArgs".
Result<FabricWorkerArgs> decode_fabric_worker_args(const json& value);

}  // namespace velto
