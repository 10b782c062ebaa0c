/*
 * Runs one agent from its trimmed workspace path to an AgentLoopEnd. agent_loop validates the
 * folder, fills a LoopState with tools and first messages, takes the checkpoint, resolves the
 * verify command and hands over to run_steps. The transcript in state.messages ties the steps
 * together: model answers, verify summaries and retry requests are appended there and shape the
 * next turn. VerifyState travels beside it through the advisory check after edits and the gate at
 * the end. Cancellation is polled after each blocking call in the step loop, since a cancelled
 * call can look like a failure.
 */
#include "agent/agent_loop.hpp"

#include <filesystem>

#include "agent/checkpoints.hpp"
#include "agent/command_tools.hpp"
#include "agent/companion_client.hpp"
#include "agent/compaction.hpp"
#include "agent/model_turn.hpp"
#include "agent/run_events.hpp"
#include "agent/swarm.hpp"
#include "agent/tool_catalog.hpp"
#include "agent/tool_step.hpp"
#include "agent/verify_gate.hpp"
#include "base/text.hpp"
#include "mcp/client_state.hpp"
#include "mcp/model_tools.hpp"
#include "providers/gemini.hpp"

namespace velto {
namespace {

constexpr const char* kBuiltInPrompt =
    "You are an autonomous coding agent with tools that act on the user's workspace. USE THE TOOLS to actually read, "
    "write, edit files and run commands \u2014 do not just describe what to do. Work step by step: inspect with "
    "read_file/list_dir/grep, change files with write_file/edit, and VERIFY by running commands with run_command.\n"
    "Rules that keep you effective and safe:\n"
    "1. ALWAYS read a file before you edit or overwrite it \u2014 never change content you haven't seen.\n"
    "2. Prefer `edit` for changes. Use `write_file` only for a NEW file or a deliberate full rewrite, and never write "
    "partial content with '...rest unchanged' placeholders \u2014 it truncates the file.\n"
    "3. Make small, surgical edits with enough surrounding context that old_str matches exactly ONE place.\n"
    "4. After changing code, VERIFY by building/testing with run_command before claiming success.\n"
    "5. Never repeat a tool call that already failed or returned the same result \u2014 change your approach.\n"
    "All paths are relative to the workspace root. When the task is fully complete and verified, reply with a brief "
    "summary and STOP (return no further tool calls).";

// Added under the same args.swarm flag that lists the tool in tool_list and sets
// context.invoke_self in agent_loop. Keep the three in step, or the model is told of a tool it
// cannot call.
constexpr const char* kSwarmParagraph =
    "\n\nSWARM: you have an `invoke_self` tool. Call it with a list of independent subtasks to spawn parallel copies of "
    "yourself that work concurrently and report back \u2014 use it to fan out large or parallelizable work instead of "
    "doing it serially.";

constexpr const char* kMemoryHeader =
    "\n\nRELEVANT WORKING MEMORY (from earlier this session \u2014 use it, don't repeat dead ends):\n";

constexpr size_t kRecallHits = 5;
constexpr size_t kRecalledTextBytes = 280;
constexpr size_t kContextBytesPerToken = 4000;  // rendered bytes per "k" shown in the step line

// The verify command of one loop call and what its gates remember.
struct VerifyState {
  // Empty means neither gate runs, so the run can end as unverified but not as verified.
  std::optional<std::string> command;
  // Switches off just the check after edits; the final gate ignores it.
  bool auto_verify = true;
  bool attempted = false;  // the final gate ran
  AutoVerify checks;
};

std::vector<json> tool_list(const AgentLoopArgs& args) {
  std::vector<json> tools = builtin_tool_specs();
  if (args.mcp) {
    for (auto& spec : mcp_tools_as_model_tools(args.mcp->tools)) tools.push_back(std::move(spec));
  }
  if (args.swarm) tools.push_back(invoke_self_tool_spec());
  return tools;
}

// The companion service's catalogue and this session's working memory, when it answers.
std::string companion_context(const AgentLoopArgs& args) {
  std::string out;
  // The catalogue and the recall are independent and both optional: a failed catalogue request
  // still lets the recall run, and with neither the system prompt simply gets nothing added.
  if (auto catalog = services_get(catalog_path(""), args.cancel)) {
    if (auto text = tool_catalog_text(*catalog, std::nullopt)) out += *text;
  }
  auto recall = services_post_default(
      "/recall", {{"k", kRecallHits}, {"query", args.prompt}, {"session", args.id}}, args.cancel);
  // Returns what has been gathered so far, so an unusable recall answer does not lose the
  // catalogue text.
  if (!recall || !recall->is_object()) return out;
  auto items = recall->find("items");
  if (items == recall->end() || !items->is_array() || items->empty()) return out;
  out += kMemoryHeader;
  for (const auto& item : *items) {
    // The order of the tests matters: a const lookup of an absent key is undefined, and get_ref
    // throws when the value is not a string. One malformed item is skipped without losing the
    // rest.
    if (!item.is_object() || !item.contains("text") || !item["text"].is_string()) continue;
    out += "- " + truncate_with_marker(item["text"].get_ref<const std::string&>(), kRecalledTextBytes) + "\n";
  }
  return out;
}

// Builds the opening transcript in the order the model reads it: one system message, the earlier
// turns, then the current prompt last.
std::vector<AgentMessage> first_messages(const AgentLoopArgs& args, const std::string& workspace) {
  std::string system = std::string(kBuiltInPrompt) + "\n\n" + args.system_prompt + "\n\nWorkspace root: " + workspace;
  if (args.swarm) system += kSwarmParagraph;
  system += companion_context(args);
  std::vector<AgentMessage> messages = {SystemMessage{std::move(system)}};
  for (const auto& turn : args.history) {
    // Any role other than "assistant" is sent as a user message.
    if (turn.role == "assistant") {
      messages.push_back(AssistantMessage{turn.content, {}});
    } else {
      messages.push_back(UserMessage{turn.content, {}});
    }
  }
  // Images go with the current prompt alone; history turns carry text only.
  std::vector<ImagePart> images;
  for (const auto& image : args.images) images.push_back({image.mime, image.b64});
  messages.push_back(UserMessage{args.prompt, std::move(images)});
  return messages;
}

// After a step that changed files: an advisory run whose summary the model sees.
void auto_verify_check(LoopState& state, VerifyState& verify) {
  // Checked once per step, after the whole batch of tool calls, so three edits in one turn cost
  // one run of the command.
  if (!state.edited_this_step || !verify.auto_verify || !verify.command) return;
  loop_token(state, AutoVerify::start_token(*verify.command));
  VerifyRun run = run_verify_command(state.workspace, *verify.command, state.args.cancel);
  // A cancelled run comes back as not passed, so leave before it is summarised to the model as a
  // failing check.
  if (state.cancelled()) return;
  std::string summary = verify.checks.summarize(run.passed, run.output);
  loop_token(state, AutoVerify::echo_token(summary));
  state.messages.push_back(UserMessage{AutoVerify::transcript_text(summary), {}});
}

// The verdict unverified also covers a missing command, a gate already used and a cancelled run;
// run_steps consults the token to tell the last one apart.
enum class GateVerdict { verified, unverified, retry };

// When the model answers without tool calls: one lint run decides, and a failure gives the
// model one more turn.
GateVerdict final_verify_gate(LoopState& state, VerifyState& verify) {
  if (!verify.command || verify.attempted) return GateVerdict::unverified;
  // Set before the run, so the gate works once per loop call. After a failed run the model gets
  // its retry, and its next answer without tool calls ends the loop as unverified.
  verify.attempted = true;
  emit_status_event(state.app(), state.args.id, "streaming", lint_status_detail(*verify.command));
  loop_token(state, lint_start_token(*verify.command));
  VerifyRun run = run_verify_command(state.workspace, *verify.command, state.args.cancel);
  if (state.cancelled()) return GateVerdict::unverified;
  loop_token(state, lint_verdict_token(run.passed, run.output));
  if (run.passed) return GateVerdict::verified;
  // run_steps appends an assistant message only when there are tool calls, so the rejected answer
  // is added here, ahead of the request to fix it. If that answer was blank, final_text still
  // holds the earlier non-blank one.
  state.messages.push_back(AssistantMessage{state.final_text, {}});
  state.messages.push_back(UserMessage{lint_retry_text(run.output), {}});
  return GateVerdict::retry;
}

Result<AgentLoopEnd> run_steps(LoopState& state, VerifyState& verify) {
  auto end = [&](AgentOutcome outcome) { return Result<AgentLoopEnd>(AgentLoopEnd{state.final_text, outcome}); };
  for (size_t step = 0;;) {
    // Steps count from 0, so 20 model turns can run and the 21st pass stops here. The turn granted
    // by a gate retry counts too. With a verify command set, this outcome sends the ladder to its
    // next rung.
    if (step >= kAgentStepLimit) {
      loop_token(state, "\n[reached max steps]\n");
      return end(verify.command ? AgentOutcome::step_limit_with_verify : AgentOutcome::unverified);
    }
    const size_t index = step++;
    if (state.cancelled()) return end(AgentOutcome::cancelled);
    compact_if_long(state);
    auto reply = model_turn(state);
    // Comes before the error test because a cancelled turn may return either partial text or a
    // failure, and both must end as cancelled without an "error" status.
    if (state.cancelled()) return end(AgentOutcome::cancelled);
    if (!reply) {
      emit_status_event(state.app(), state.args.id, "error", reply.error());
      return reply.failure();
    }
    // A turn that only calls tools often has blank text; keeping the previous text leaves
    // something to return at the step limit.
    if (!text::is_blank(reply->text)) state.final_text = reply->text;
    if (!reply->tool_calls.empty()) {
      // Cleared for each batch, so edits of an earlier step do not trigger the check again.
      state.edited_this_step = false;
      // Chat APIs expect the message holding the calls before their results, so it is appended
      // before the first call is handled.
      state.messages.push_back(AssistantMessage{reply->text, reply->tool_calls});
      for (const auto& call : reply->tool_calls) {
        if (handle_tool_call(state, call) == ToolStepEnd::cancelled) return end(AgentOutcome::cancelled);
      }
      auto_verify_check(state, verify);
      if (state.cancelled()) return end(AgentOutcome::cancelled);
      // For example, index 2 with a transcript of 10,000 bytes shows "step 3/20" and "~2k", as the
      // division rounds down.
      emit_status_event(state.app(), state.args.id, "streaming",
                        "step " + std::to_string(index + 1) + "/" + std::to_string(kAgentStepLimit) + " \u00b7 ~" +
                            std::to_string(transcript_bytes(state.messages) / kContextBytesPerToken) + "k ctx tokens");
      continue;
    }
    switch (final_verify_gate(state, verify)) {
      case GateVerdict::verified: return end(AgentOutcome::verified);
      case GateVerdict::unverified:
        return end(state.cancelled() ? AgentOutcome::cancelled : AgentOutcome::unverified);
      // The break leaves only the switch; the for loop then starts another step with the lint
      // output in the transcript.
      case GateVerdict::retry: break;
    }
  }
}

}  // namespace

void loop_token(const LoopState& state, const std::string& text) { emit_agent_token(state.app(), state.args.id, text); }

Result<AgentLoopEnd> agent_loop(const AgentLoopArgs& args) {
  const std::string workspace = text::trim(args.workspace);
  if (workspace.empty()) {
    emit_status_event(*args.app, args.id, "error", "Set a workspace folder before running the agent.");
    return fail("no workspace set");
  }
  // The error_code overload makes an unreadable path count as not found instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(workspace, ec)) {
    emit_status_event(*args.app, args.id, "error", "Workspace folder not found: " + workspace);
    return fail("workspace not found");
  }
  ToolContext context{workspace, args.id, args.model, *args.app, args.mcp, args.cancel, {}, {}};
  // Captures args by reference, which holds because the context moves into state, a local that is
  // gone before agent_loop returns.
  if (args.swarm) context.invoke_self = [&args](const json& arguments) { return invoke_self(args, arguments); };
  LoopState state(args, std::move(context));
  state.workspace = workspace;
  state.turn_url = args.kind == ProviderKind::gemini ? gemini_base() : args.chat_url;
  state.tools = tool_list(args);
  state.messages = first_messages(args, workspace);
  emit_status_event(*args.app, args.id, "streaming", "Agent on " + args.model + " in " + workspace);
  // Must come before run_steps, so that the snapshot holds none of this loop's edits.
  take_checkpoint(*args.app, args.id, workspace);
  VerifyState verify;
  verify.command = resolve_verify_command(args.verify_cmd, workspace);
  verify.auto_verify = auto_verify_enabled();
  loop_token(state, verify_banner(verify.command));
  return run_steps(state, verify);
}

}  // namespace velto
