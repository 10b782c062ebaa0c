/*
 * Shortens a long transcript by replacing its middle with a summary from the companion service.
 * compact_if_long measures the transcript, asks compaction_cut where the kept tail begins, posts
 * the turns between the first message and that cut, and rebuilds the list only once a usable
 * summary has arrived.
 */
#include "agent/compaction.hpp"

#include "agent/companion_client.hpp"

namespace velto {

size_t transcript_bytes(const std::vector<AgentMessage>& messages) {
  size_t total = 0;
  for (const auto& message : messages) total += message_role_text(message).second.size();
  return total;
}

size_t compaction_cut(const std::vector<AgentMessage>& messages) {
  // Guards the unsigned subtraction below, which would wrap on a transcript shorter than the tail.
  if (messages.size() <= kCompactionKeptTail + 1) return 0;
  // With 10 messages the cut starts at 4; if messages 4 and 3 are tool results it moves back to 2.
  size_t cut = messages.size() - kCompactionKeptTail;
  while (cut > 1 && std::holds_alternative<ToolMessage>(messages[cut])) --cut;
  return cut > 1 ? cut : 0;
}

void compact_if_long(LoopState& state) {
  auto& messages = state.messages;
  if (messages.size() <= kCompactionMinMessages || transcript_bytes(messages) <= kCompactionThresholdBytes) return;
  const size_t cut = compaction_cut(messages);
  if (cut == 0) return;
  json turns = json::array();
  for (size_t i = 1; i < cut; ++i) {
    auto [role, text] = message_role_text(messages[i]);
    turns.push_back({{"content", truncate_with_marker(text, kCompactedTurnBytes)}, {"role", role}});
  }
  auto reply = services_post("/compact", {{"session", state.args.id}, {"turns", turns}}, kServicesCompactTimeout,
                             state.args.cancel);
  if (!reply || !reply->is_object()) return;
  auto summary = reply->find("summary");
  if (summary == reply->end() || !summary->is_string()) return;
  std::vector<AgentMessage> compacted;
  // Nothing is moved out of the transcript before this point, so every earlier return leaves it
  // whole.
  compacted.push_back(std::move(messages[0]));
  compacted.push_back(UserMessage{
      "COMPACTED EARLIER CONTEXT (durable memory \u2014 use recall for specifics):\n" + summary->get<std::string>(), {}});
  for (size_t i = cut; i < messages.size(); ++i) compacted.push_back(std::move(messages[i]));
  messages = std::move(compacted);
  loop_token(state, "\n\U0001F9E0 compacted " + std::to_string(turns.size()) + " earlier turns into memory\n");
}

}  // namespace velto
