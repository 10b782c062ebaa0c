// The retrieval policy envelope an orchestrating client (the interface or a fabric task)
// wraps a model call in: whether retrieval may read, and whether the exchange may be recorded.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

struct RagPolicyEnvelope {
  std::string label;
  std::string node_id;
  std::string read_policy;
  std::string source;
  std::string write_policy;
};

// Five optional text members ("label", "nodeId", "readPolicy", "source", "writePolicy");
// unknown members are ignored; a present member that is not a text (null included) gives the
// dispatcher's reason text.
Result<RagPolicyEnvelope> decode_rag_policy(const json& value);

// The envelope as written back: the five members in byte order, or null when there is none.
json rag_policy_json(const std::optional<RagPolicyEnvelope>& envelope);

// Retrieval is allowed unless "readPolicy" is exactly "none", "off" or "disabled".
bool rag_read_enabled(const std::optional<RagPolicyEnvelope>& envelope);

// Recording is allowed without an envelope, else only for "rag-postflight",
// "checkpoint-evidence" or "human-approved".
bool rag_write_gate(const std::optional<RagPolicyEnvelope>& envelope);

}  // namespace velto
