/*
 * Turns the JSON argument object of the worker and pool commands into a FabricWorkerArgs. Decoding
 * stops at the first problem and gives a reason text, which the command-side wrapper throws as an
 * ArgumentError.
 */
#include "runtime_bridge/fabric_worker_args.hpp"

#include <algorithm>
#include <iterator>

namespace velto {
namespace {

constexpr std::string_view kMembers[] = {"workerId", "provider", "account", "model",  "ragNodeId", "team",
                                         "squad",    "nodeId",   "maxRank", "pollMs", "poolId"};

}  // namespace

Result<FabricWorkerArgs> decode_fabric_worker_args(const json& value, const std::vector<std::string>& repeated) {
  if (!value.is_object()) return fail(invalid_type(value, "struct FabricWorkerArgs"));
  // Only known member names are rejected when repeated; an unknown name given twice is ignored,
  // just as it is when given once.
  for (const auto& name : repeated) {
    if (std::find(std::begin(kMembers), std::end(kMembers), name) != std::end(kMembers)) {
      return fail("duplicate field `" + name + "`");
    }
  }
  FabricWorkerArgs args;
  // Each key is paired with the address of its field in the local `args`, so one loop fills all
  // the text members.
  std::pair<const char*, std::string*> texts[] = {
      {"workerId", &args.worker_id}, {"provider", &args.provider}, {"account", &args.account},
      {"model", &args.model},        {"ragNodeId", &args.rag_node_id}, {"team", &args.team},
      {"squad", &args.squad},        {"nodeId", &args.node_id},     {"poolId", &args.pool_id}};
  for (auto [key, field] : texts) {
    auto found = value.find(key);
    if (found == value.end()) continue;
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    *field = found->get<std::string>();
  }
  // Unlike the text members, the two numbers accept null and treat it as absent.
  if (auto rank = value.find("maxRank"); rank != value.end() && !rank->is_null()) {
    if (!rank->is_number_integer()) return fail(invalid_type(*rank, "i64"));
    // An unsigned value above INT64_MAX has to be caught before the conversion, which would not
    // keep it: 9223372036854775808 is refused, 9223372036854775807 passes.
    if (rank->is_number_unsigned() && rank->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return fail(invalid_value(*rank, "i64"));
    }
    args.max_rank = rank->get<int64_t>();
  }
  if (auto poll = value.find("pollMs"); poll != value.end() && !poll->is_null()) {
    if (is_count(*poll)) {
      args.poll_ms = poll->get<uint64_t>();
    } else {
      // The reason depends on the type: -1 is an integer out of range and gives invalid_value,
      // while 1.5 or "5" gives invalid_type.
      return fail(poll->is_number_integer() ? invalid_value(*poll, "u64") : invalid_type(*poll, "u64"));
    }
  }
  return args;
}

FabricWorkerArgs fabric_worker_args(const ArgReader& args) {
  auto decoded = decode_fabric_worker_args(args.any("args"), args.repeated_members("args"));
  if (!decoded) throw ArgumentError(args.error_text("args", decoded.error()));
  return std::move(decoded).value();
}

}  // namespace velto
