/*
 * Decodes the policy envelope sent with a retrieval command, writes it back as JSON and answers
 * whether reading and writing are allowed. The two checks lean opposite ways: reading is allowed
 * unless a listed word forbids it, writing is refused unless a listed word permits it.
 */
#include "secondvelto/rag_policy.hpp"

#include <utility>

#include "app/command.hpp"

namespace velto {

Result<RagPolicyEnvelope> decode_rag_policy(const json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct RagPolicyEnvelope"));
  RagPolicyEnvelope envelope;
  std::pair<const char*, std::string*> members[] = {{"label", &envelope.label},
                                                    {"nodeId", &envelope.node_id},
                                                    {"readPolicy", &envelope.read_policy},
                                                    {"source", &envelope.source},
                                                    {"writePolicy", &envelope.write_policy}};
  // A missing member keeps its default and an unknown one is ignored, but a known member that is
  // not a string, null included, fails the whole decode.
  for (auto [key, field] : members) {
    auto found = value.find(key);
    if (found == value.end()) continue;
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    *field = found->get<std::string>();
  }
  return envelope;
}

json rag_policy_json(const std::optional<RagPolicyEnvelope>& envelope) {
  if (!envelope) return nullptr;
  return json{{"label", envelope->label},
              {"nodeId", envelope->node_id},
              {"readPolicy", envelope->read_policy},
              {"source", envelope->source},
              {"writePolicy", envelope->write_policy}};
}

bool rag_read_enabled(const std::optional<RagPolicyEnvelope>& envelope) {
  if (!envelope) return true;
  const std::string& policy = envelope->read_policy;
  return !(policy == "none" || policy == "off" || policy == "disabled");
}

bool rag_write_gate(const std::optional<RagPolicyEnvelope>& envelope) {
  // No envelope at all permits writing, but an envelope whose write policy is empty or unlisted
  // refuses it.
  if (!envelope) return true;
  const std::string& policy = envelope->write_policy;
  return policy == "rag-postflight" || policy == "checkpoint-evidence" || policy == "human-approved";
}

}  // namespace velto
