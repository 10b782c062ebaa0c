// Help for an agent that repeats a call without progress: the companion service's
// recommendations and, when it asks for one, a one-line pick by an advisor model.
#include "agent/chat_turn.hpp"
#include "agent/companion_client.hpp"
#include "agent/model_turn.hpp"
#include "agent/tool_step.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

// The service gets this much of the last result but the whole task; the advisor model gets both
// cut shorter, by the two limits below.
constexpr size_t kLastResultBytes = 1200;
constexpr size_t kAdvisorTaskBytes = 500;
constexpr size_t kAdvisorResultBytes = 800;

// The reply is only trimmed, never parsed, so its one-line form rests on this wording.
constexpr const char* kAdvisorSystem =
    "You are a tool-routing advisor for a coding agent that is stuck (it repeated an action without progress). Pick "
    "EXACTLY ONE next tool from the candidates and give a one-sentence why. Reply in one line: `use <tool>: <why>`.";

// Gives an empty string for a missing field, a field of another type or a value that isn't an
// object, so the service's reply can be read without checks at each use.
std::string text_of(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Tells a field that is present but empty from one that is absent, which text_of cannot.
bool has_text(const json& object, const char* name) {
  return object.is_object() && object.contains(name) && object[name].is_string();
}

// The fixed advice used when the service gives no reply. It names `invoke_self` only when the
// run's swarm setting is on.
std::string more_options_text(const LoopState& state, const std::string& name, uint64_t count) {
  std::string text = "\n\n[more options] `" + name + "` has run " + std::to_string(count) +
                     "\u00d7 with identical arguments without new progress \u2014 the call above STILL RAN (this is not a "
                     "block). To break the loop, widen your approach:\n"
                     "\u2022 Switch tools \u2014 read_file \u2194 grep \u2194 list_dir \u2014 to gather different signal.\n"
                     "\u2022 Use `run_command` to build/test/search a different way and get fresh output.\n"
                     "\u2022 Make a concrete change with `edit`/`write_file`, then re-check.";
  if (state.args.swarm) text += "\n\u2022 `invoke_self` \u2014 hand this sub-problem to a fresh sub-agent with a clean perspective.";
  text += "\n\u2022 If you already have what you need, give your final answer now.";
  return text;
}

// `text` is appended to the tool's result; `candidates` holds the tool names for the advisor, the
// primary one first. Both stay empty when the reply offers nothing usable.
struct Recommendation {
  std::string text;
  std::vector<std::string> candidates;
};

Recommendation options_text(const json& reply) {
  Recommendation out;
  // value() throws on anything but an object, hence the test before it. A missing field becomes
  // null, which has_text then rejects.
  const json primary = reply.is_object() ? reply.value("primary", json()) : json();
  if (has_text(primary, "tool")) {
    out.candidates.push_back(text_of(primary, "tool"));
    out.text += "\n\n[options] Repeated without progress \u2014 the call still ran. Best next move: `" +
                text_of(primary, "tool") + "` \u2014 " + text_of(primary, "why") + ".";
  }
  const json shortlist = reply.is_object() ? reply.value("shortlist", json()) : json();
  // Collected before any text is written, so that the heading below appears only when at least one
  // entry names a tool.
  std::vector<std::string> entries;
  if (shortlist.is_array()) {
    for (const auto& entry : shortlist) {
      if (!has_text(entry, "tool")) continue;
      out.candidates.push_back(text_of(entry, "tool"));
      std::string mark = text_of(entry, "status") == "planned" ? " (planned)" : "";
      entries.push_back("  \u2022 `" + text_of(entry, "tool") + "`" + mark + " \u2014 " + text_of(entry, "why"));
    }
  }
  if (!entries.empty()) {
    out.text += "\nAlso consider:\n";
    for (size_t i = 0; i < entries.size(); ++i) out.text += (i ? "\n" : "") + entries[i];
  }
  if (has_text(reply, "catalog_pointer")) out.text += "\n" + text_of(reply, "catalog_pointer");
  return out;
}

// Asks the model for one pick among the candidates. Gives nothing when the turn fails, the run is
// cancelled or the answer is blank; the caller then keeps the recommendation without an advisor
// line.
std::optional<std::string> advisor_line(const LoopState& state, const std::string& name, const std::string& result,
                                        const std::vector<std::string>& candidates) {
  std::string joined;
  for (const auto& candidate : candidates) joined += (joined.empty() ? "" : ", ") + candidate;
  std::vector<AgentMessage> messages = {
      SystemMessage{kAdvisorSystem},
      UserMessage{"Task: " + truncate_with_marker(state.args.prompt, kAdvisorTaskBytes) + "\nStuck on tool: " + name +
                      "\nLast result:\n" + truncate_with_marker(result, kAdvisorResultBytes) + "\n\nCandidates: " + joined,
                  {}}};
  // The advisor answers in text: the loop's model, without tools.
  ChatTurnRequest request = turn_request(state);
  request.messages = messages;
  request.tools = {};
  auto reply = chat_turn(request);
  // Cancellation is tested even when a reply came, so a stopped run doesn't gain an advisor line.
  if (!reply || state.cancelled()) return std::nullopt;
  std::string line = text::trim(reply->text);
  if (line.empty()) return std::nullopt;
  return "\n[advisor] " + line;
}

}  // namespace

// Takes the result of a call that has already run and returns it with advice added after it; the
// result's own text is never replaced. The service is asked first, the fixed advice stands in when
// it can't answer, and the model is consulted only at the service's request.
std::string advise_when_stuck(const LoopState& state, const ToolCall& call, uint64_t count, std::string result) {
  // Failure is read from the result's prefix, and `error` stays empty for a call that succeeded
  // but repeats itself.
  const bool failed = result.starts_with("[error]") || result.starts_with("[blocked]");
  // `stuck_count` starts at 1 when `count` equals kStuckRepeats, and is 2 on the next repeat. The
  // subtraction is unsigned, so `count` must not be below kStuckRepeats - 1 or it would wrap.
  json body = {{"error", failed ? result : std::string()},
               {"last_result", truncate_with_marker(result, kLastResultBytes)},
               {"last_tool", call.name},
               {"session", state.args.id},
               {"stuck_count", count - (kStuckRepeats - 1)},
               {"task", state.args.prompt}};
  auto reply = services_post_default("/recommend", body, state.args.cancel);
  if (!reply) return result + more_options_text(state, call.name, count);
  Recommendation recommendation = options_text(*reply);
  result += recommendation.text;
  const json* need_llm = reply->is_object() && reply->contains("need_llm") ? &(*reply)["need_llm"] : nullptr;
  // Only a true boolean counts, and without candidates there is nothing to pick from, so no model
  // turn is spent.
  if (need_llm && need_llm->is_boolean() && need_llm->get<bool>() && !recommendation.candidates.empty()) {
    // `result` already includes the options text here, before advisor_line cuts it for its prompt.
    if (auto line = advisor_line(state, call.name, result, recommendation.candidates)) result += *line;
  }
  return result;
}

}  // namespace velto
