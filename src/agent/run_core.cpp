/*
 * Takes a run from its permit to its closing event. Agent mode hands over to the agent loop after
 * its own retrieval; chat mode optionally enriches the prompt, starts a streaming task on the
 * executor and forwards the task's chunks as events. The two sides of the stream share only a
 * channel, and the forwarding loop ends at a final chunk or when the channel yields nothing more.
 * The permit stays held through all of this.
 */
#include "agent/run_core.hpp"

#include "agent/agent_mode.hpp"
#include "agent/run_events.hpp"
#include "agent/run_retrieval.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/provider_secrets.hpp"
#include "base/text.hpp"
#include "model_access/stream_chat.hpp"

namespace velto {
namespace {

// Forwards the stream to the interface until its final chunk.
Status forward_stream(const App& app, const RunAgentArgs& args, ChunkChannel& chunks) {
  // Text not yet sent. emit_token_event empties it and sends nothing when it is empty, so every
  // ending can flush it without a check.
  std::string pending;
  std::string streamed;  // what was forwarded, for a stream that ends without its final chunk
  for (;;) {
    std::optional<StreamChunk> chunk = chunks.receive();
    if (!chunk) {
      // The stream ended without its final piece: the run still ends, with the text so far.
      emit_token_event(app, args.id, pending);
      emit_done_event(app, args.id, args.run_id, streamed, false);
      return {};
    }
    switch (chunk->kind) {
      case StreamChunk::Kind::token:
        streamed += chunk->text;
        pending += chunk->text;
        // Small chunks are gathered to keep the number of events down. Three chunks of 10 bytes
        // give 10, 20 and 30 pending bytes, and only the third reaches 24 and sends all 30 as one
        // event.
        if (pending.size() >= kTokenBatchBytes) emit_token_event(app, args.id, pending);
        break;
      case StreamChunk::Kind::done:
        emit_token_event(app, args.id, pending);
        // The response is the text of the final chunk itself, not the sum of the tokens;
        // `streamed` is used only when that chunk never arrives.
        emit_done_event(app, args.id, args.run_id, chunk->text, false);
        return {};
      case StreamChunk::Kind::aborted:
        emit_token_event(app, args.id, pending);
        emit_done_event(app, args.id, args.run_id, "", true);
        return {};
      case StreamChunk::Kind::error:
        emit_token_event(app, args.id, pending);
        // The order matters to listeners: the remaining text first, then the error, and
        // "agent-done" last. The same text is also returned as the failure of the run.
        emit_status_event(app, args.id, "error", chunk->text);
        emit_done_event(app, args.id, args.run_id, "", false);
        return fail(chunk->text);
    }
  }
}

Status stream_chat_answer(App& app, const AppConfig& config, const RunAgentArgs& args,
                          const std::string& working_prompt, const CancelToken& cancel) {
  ProviderKind kind = provider_kind(args.provider);
  emit_status_event(app, args.id, "streaming", "Running " + args.model + "\u2026");
  // Owned jointly by this call and the request moved into the task, so the channel outlives
  // whichever of the two ends first.
  auto chunks = std::make_shared<ChunkChannel>();
  ChatRequest request;
  request.model = args.model;
  request.local_base_url = config.local_base_url;
  request.messages = chat_messages(args, working_prompt);
  request.api_key = run_api_key(args, config, kind);
  request.temperature = args.temperature;
  request.num_ctx = args.num_ctx;
  request.max_tokens = args.max_tokens;
  request.provider = kind;
  request.cancel = cancel;
  request.chunks = chunks;
  app.executor().spawn([request = std::move(request)]() mutable { stream_chat_task(std::move(request)); });
  return forward_stream(app, args, *chunks);
}

}  // namespace

// The images go only with the last user message; the system message and the history turns carry
// none.
std::vector<ChatMessage> chat_messages(const RunAgentArgs& args, const std::string& working_prompt) {
  std::vector<ChatMessage> messages;
  messages.push_back({"system", args.system_prompt, {}});
  for (const auto& turn : args.history) messages.push_back({turn.role, turn.content, {}});
  messages.push_back({"user", working_prompt, args.images});
  return messages;
}

std::optional<std::string> run_api_key(const RunAgentArgs& args, const AppConfig& config, ProviderKind kind) {
  auto own = args.api_keys.find(provider_name(kind));
  // A blank key counts as absent, so a field holding only spaces falls through to the saved key.
  if (own != args.api_keys.end() && !text::is_blank(own->second)) return own->second;
  // Only cloud kinds carry keys; the local runtimes never get one from the store.
  return provider_api_key(with_saved_provider_keys(config), kind);
}

Status run_agent_core(App& app, AppState& state, const RunAgentArgs& args, const CancelToken& cancel) {
  // The configuration is copied before the wait for a permit, so settings changed while the run is
  // queued do not affect it.
  const AppConfig config = state.clone_config();
  // Bound to this function's scope: the permit is given back on every return path, after retrieval
  // and streaming are over.
  Semaphore::Permit permit = state.run_permits->acquire(cancel);
  if (!permit.held()) {
    // Cancelled while waiting for a permit: the run ends before it began.
    emit_done_event(app, args.id, args.run_id, "", true);
    return {};
  }
  if (args.agent_mode) {
    // The escalation ladder takes its rungs from the keys, saved ones included.
    AppConfig keyed = with_saved_provider_keys(config);
    std::string agent_prompt = agent_mode_retrieval(app, state, keyed, args, cancel);
    return run_agent_mode(app, state, args, keyed, agent_prompt, cancel);
  }
  // Retrieval changes only this copy, which becomes the user message; args.prompt stays as the
  // user sent it.
  std::string working_prompt = args.prompt;
  if (args.use_second_velto) {
    auto retrieved = chat_mode_retrieval(app, state, config, args, cancel);
    if (!retrieved) return retrieved.failure();
    working_prompt = std::move(*retrieved);
  }
  return stream_chat_answer(app, config, args, working_prompt, cancel);
}

}  // namespace velto
