// Scripted model providers for the agent tests: answers in each wire format, played in
// order on a FakeHttpServer route (the last one repeats), with every request recorded.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "fakes/fake_http_server.hpp"

namespace velto::testing {

using fakes::FakeHttpServer;
using fakes::Script;

struct FakeCall {
  std::string name;
  json arguments;
};

inline Script json_answer(const json& body, int status = 200) {
  return Script::respond(status, body.dump(), {{"Content-Type", "application/json"}});
}

// A chat-completions answer with text and native tool calls (ids "call_<n>").
inline Script openai_answer(const std::string& text, const std::vector<FakeCall>& calls = {}) {
  json message = {{"role", "assistant"}, {"content", text}};
  if (!calls.empty()) {
    json list = json::array();
    for (size_t i = 0; i < calls.size(); ++i) {
      list.push_back({{"id", "call_" + std::to_string(i)},
                      {"type", "function"},
                      {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments.dump()}}}});
    }
    message["tool_calls"] = std::move(list);
  }
  return json_answer({{"choices", json::array({{{"index", 0}, {"message", std::move(message)}}})}});
}

// The native runtime's stream: one JSON line per text piece, the calls, then "done".
inline Script native_answer(const std::vector<std::string>& pieces, const std::vector<FakeCall>& calls = {}) {
  std::string body;
  for (const auto& piece : pieces) {
    body += json{{"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}}.dump() + "\n";
  }
  if (!calls.empty()) {
    json list = json::array();
    for (const auto& call : calls) list.push_back({{"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    body += json{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", list}}}, {"done", false}}.dump() + "\n";
  }
  body += json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump() + "\n";
  Script script = Script::stream_head("application/x-ndjson");
  script.send(body);
  return script;
}

inline Script gemini_answer(const std::string& text, const std::vector<FakeCall>& calls = {}) {
  json parts = json::array();
  if (!text.empty()) parts.push_back({{"text", text}});
  for (const auto& call : calls) parts.push_back({{"functionCall", {{"name", call.name}, {"args", call.arguments}}}});
  return json_answer({{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", parts}}}}})}});
}

inline Script anthropic_answer(const std::string& text, const std::vector<FakeCall>& calls = {}) {
  json content = json::array();
  if (!text.empty()) content.push_back({{"type", "text"}, {"text", text}});
  for (size_t i = 0; i < calls.size(); ++i) {
    content.push_back(
        {{"type", "tool_use"}, {"id", "toolu_" + std::to_string(i)}, {"name", calls[i].name}, {"input", calls[i].arguments}});
  }
  return json_answer({{"content", content}, {"role", "assistant"}});
}

// Plays the scripts in order on one route, one per request; the last one answers every
// request after it.
inline void play_in_order(FakeHttpServer& server, const std::string& path, std::vector<Script> scripts,
                          const std::string& method = "POST") {
  auto shared = std::make_shared<std::vector<Script>>(std::move(scripts));
  auto next = std::make_shared<std::atomic<size_t>>(0);
  server.on(method, path, [shared, next](const fakes::RecordedRequest&) {
    size_t index = next->fetch_add(1);
    return (*shared)[std::min(index, shared->size() - 1)];
  });
}

// The requests of one route with their bodies parsed.
inline std::vector<json> bodies_of(const FakeHttpServer& server, const std::string& path) {
  std::vector<json> out;
  for (const auto& request : server.requests()) {
    if (request.path == path) out.push_back(json::parse(request.body));
  }
  return out;
}

}  // namespace velto::testing
