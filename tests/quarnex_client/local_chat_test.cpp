// Kind 0 through a fake local runtime: backend choice, probing, the native and the
// compatibility endpoints and the fall-backs between them.
#include "quarnex_client/local_chat.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/fake_http_server.hpp"
#include "fakes/tcp_listener.hpp"
#include "support/chat_capture.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using testing::chat_request;
using testing::run_chat;
using testing::run_chat_cancelled_after;
using testing::ScopedEnv;
using testing::TempHome;
using Chunks = std::vector<std::string>;
using namespace std::chrono_literals;

std::string closed_url() { return "http://127.0.0.1:" + std::to_string(testing::closed_port()); }

// The whole text goes out in one send, so the client has to split it into events itself.
Script native_stream(const std::string& lines) {
  Script script = Script::stream_head();
  script.send(lines);
  return script;
}

Script compat_stream(const std::string& lines) {
  Script script = Script::stream_head("application/x-ndjson");
  script.send(lines);
  return script;
}

// The first event carries only a role and must produce no text chunk. The next two give "Hel" and
// "lo", which the final chunk joins to "Hello".
const char* kNativeLines =
    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n"
    "data: [DONE]\n\n";

// The same conversation as one JSON object per line. The end is marked by "done":true instead of
// [DONE], and the empty content of that last line must not become a text chunk.
const char* kCompatLines =
    "{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n"
    "{\"message\":{\"role\":\"assistant\",\"content\":\"lo\"},\"done\":false}\n"
    "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n";

// Member order matters: pinned takes the URL of runtime, so the server has to be constructed
// first. With the URL pinned, runtime is the only candidate unless a test overrides the variable.
class LocalChat : public ::testing::Test {
 protected:
  TempHome home;  // no port files anywhere
  FakeHttpServer runtime;
  ScopedEnv pinned{"LOCAL_INFERENCE_URL", runtime.url()};
  ScopedEnv backend{"ZADORUZA_LOCAL_INFERENCE_BACKEND", std::nullopt};

  // The image is there because the two endpoints carry images differently, and the key because
  // local requests must leave it out.
  ChatRequest request() {
    ChatRequest r = chat_request(ProviderKind::quarnex, "never-sent");
    r.messages.back().images = {{"image/png", "AAA"}};
    return r;
  }
  // Requests pile up for the whole test, so after a second run only the end of this list belongs
  // to that run.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& seen : runtime.requests()) out.push_back(seen.method + " " + seen.path);
    return out;
  }
};

TEST_F(LocalChat, AHealthyRuntimeIsAskedOnItsNativeEndpoint) {
  runtime.on("GET", "/health", Script::respond(200, "ok"));
  runtime.on("POST", "/v1/chat/completions", native_stream(kNativeLines));
  // Chunks are written as T: for a piece of text, D: for the complete text at the end, E: for an
  // error and A for a cancelled run.
  EXPECT_EQ(run_chat(request()), (Chunks{"T:Hel", "T:lo", "D:Hello"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /health", "POST /v1/chat/completions"}));
  auto post = runtime.requests().back();
  // The native body turns the image into a data URL inside a content list. The odd temperature is
  // the float 0.7 widened to double, so changing the type of that field would change this text.
  EXPECT_EQ(post.body,
            R"({"max_tokens":2048,"messages":[{"content":"Be brief.","role":"system"},{"content":[{"text":"Hi",)"
            R"("type":"text"},{"image_url":{"url":"data:image/png;base64,AAA"},"type":"image_url"}],"role":"user"}],)"
            R"("model":"test-model","stream":true,"temperature":0.699999988079071})");
  EXPECT_FALSE(post.header("Authorization"));
}

// With a backend value that is neither unset nor an Ollama one, a runtime that fails both probes
// goes straight to /api/chat. "Quarnex" with a capital fails the version probe; "quarnex" passes
// it and brings the native endpoint into use.
TEST_F(LocalChat, VersionProbeCountsOnlyTheExactProductName) {
  runtime.on("GET", "/api/version", Script::respond(200, R"({"product":"Quarnex"})"));
  runtime.on("POST", "/api/chat", compat_stream(kCompatLines));
  ScopedEnv other_backend("ZADORUZA_LOCAL_INFERENCE_BACKEND", "something-else");
  EXPECT_EQ(run_chat(request()), (Chunks{"T:Hel", "T:lo", "D:Hello"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /health", "GET /api/version", "POST /api/chat"}));

  runtime.on("GET", "/api/version", Script::respond(200, R"({"product":"quarnex"})"));
  runtime.on("POST", "/v1/chat/completions", native_stream(kNativeLines));
  EXPECT_EQ(run_chat(request()), (Chunks{"T:Hel", "T:lo", "D:Hello"}));
  EXPECT_EQ(paths().back(), "POST /v1/chat/completions");
}

// Discovery puts runtime before later, because the brisel-control port file is read before the
// conduit one. The first candidate fails both probes, so the search moves on and settles on the
// one that answers /health.
TEST_F(LocalChat, TheCandidateWithHealthWinsOverAnEarlierCompatibleOne) {
  FakeHttpServer later;
  later.on("GET", "/health", Script::respond(200, "ok"));
  later.on("POST", "/v1/chat/completions", native_stream(kNativeLines));
  runtime.on("POST", "/api/chat", compat_stream(kCompatLines));  // the earlier one speaks only compatibility
  ScopedEnv unpinned("LOCAL_INFERENCE_URL", std::nullopt);
  ScopedEnv ports("QUARNEX_RUNTIME_PORTS_DIR", (home.root() / "ports").string());
  testing::write_text(home.root() / "ports" / "brisel-control.json",
                      R"({"port":)" + std::to_string(runtime.port()) + "}");
  testing::write_text(home.root() / "ports" / "conduit.json", R"({"port":)" + std::to_string(later.port()) + "}");
  ChatRequest r = request();
  // One of the default addresses, since any other configured URL would be used alone and the port
  // files would not be consulted.
  r.local_base_url = "http://127.0.0.1:11435";
  EXPECT_EQ(run_chat(r), (Chunks{"T:Hel", "T:lo", "D:Hello"}));
  // Both servers would stream the same text, so only the request lists show which one was chosen.
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /health", "GET /api/version"}));
  ASSERT_EQ(later.requests().size(), 2u);
  EXPECT_EQ(later.requests()[1].path, "/v1/chat/completions");
}

// No probe is sent at all. In this body the image is bare base64 beside a plain string content,
// and the temperature moves into "options" next to num_ctx.
TEST_F(LocalChat, TheOllamaBackendGoesStraightToTheCompatibilityEndpoint) {
  ScopedEnv ollama("ZADORUZA_LOCAL_INFERENCE_BACKEND", "ollama");
  runtime.on("POST", "/api/chat", compat_stream(kCompatLines));
  EXPECT_EQ(run_chat(request()), (Chunks{"T:Hel", "T:lo", "D:Hello"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /api/chat"}));
  EXPECT_EQ(runtime.requests()[0].body,
            R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Hi","images":["AAA"],"role":"user"}],)"
            R"("model":"test-model","options":{"num_ctx":4096,"temperature":0.699999988079071},"stream":true})");
}

TEST_F(LocalChat, WithoutProbeAnswersTheNativeEndpointIsStillTriedThenTheCompatibilityOne) {
  // Default backend: probes fail (404), native is tried on the first candidate and is missing.
  runtime.on("POST", "/v1/chat/completions", Script::respond(404, "not here"));
  runtime.on("POST", "/api/chat", compat_stream(kCompatLines));
  EXPECT_EQ(run_chat(request()), (Chunks{"T:Hel", "T:lo", "D:Hello"}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /health", "GET /api/version", "POST /v1/chat/completions",
                                               "POST /api/chat"}));
}

TEST_F(LocalChat, ErrorStatusesAndStreamErrorsUseTheirOwnTexts) {
  // An empty body is enough for /health; the status alone decides.
  runtime.on("GET", "/health", Script::respond(200, ""));
  runtime.on("POST", "/v1/chat/completions", Script::respond(500, "boom"));
  EXPECT_EQ(run_chat(request()), (Chunks{"E:Quarnex native /v1/chat/completions returned 500 Internal Server Error: boom"}));

  // The error here is null and offers no text, so the generic message is used. Text that was
  // already streamed stays delivered, and no D: chunk follows.
  runtime.on("POST", "/v1/chat/completions",
             native_stream("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {\"error\":null}\n"));
  EXPECT_EQ(run_chat(request()), (Chunks{"T:a", "E:native stream error"}));

  ScopedEnv ollama("ZADORUZA_LOCAL_INFERENCE_BACKEND", "force-ollama");
  runtime.on("POST", "/api/chat", Script::respond(400, "model 'x' not found"));
  EXPECT_EQ(run_chat(request()), (Chunks{"E:Quarnex compat /api/chat returned 400 Bad Request: model 'x' not found"}));
  // An error that is a string is passed on word for word, without the endpoint or a status in
  // front.
  runtime.on("POST", "/api/chat", compat_stream("{\"message\":{\"content\":\"a\"}}\n{\"error\":\"out of memory\"}\n"));
  EXPECT_EQ(run_chat(request()), (Chunks{"T:a", "E:out of memory"}));
}

// The message gives the first candidate after "at" and the last failure in the brackets. With a
// single pinned candidate both are the same URL. The transport's own wording in between is left
// open, so only the beginning and the end are compared.
TEST_F(LocalChat, NoReachableCandidateNamesTheFirstAndTheLastFailure) {
  std::string closed = closed_url();
  ScopedEnv unreachable("LOCAL_INFERENCE_URL", closed);
  auto chunks = run_chat(request());
  ASSERT_EQ(chunks.size(), 1u);
  std::string prefix = "E:Cannot reach Quarnex at " + closed + " (" + closed + ": ";
  EXPECT_EQ(chunks[0].rfind(prefix, 0), 0u) << chunks[0];
  EXPECT_NE(chunks[0].find("). Start with `quarnex start`."), std::string::npos) << chunks[0];
}

// Each part blocks one stage: the health probe, the wait for the response head, and the middle of
// a stream. Cancelling must end all three with a single A, and never with an error or a final
// text.
TEST_F(LocalChat, CancellationEndsProbingPostingAndStreaming) {
  runtime.on("GET", "/health", Script::never_answer());
  EXPECT_EQ(run_chat_cancelled_after(request(), 150ms), (Chunks{"A"}));

  runtime.on("GET", "/health", Script::respond(200, ""));
  runtime.on("POST", "/v1/chat/completions", Script::never_answer());
  EXPECT_EQ(run_chat_cancelled_after(request(), 150ms), (Chunks{"A"}));

  Script stall = Script::stream_head("application/x-ndjson");
  // The stream sends one line and then stays open, so the text arrives before the cancellation
  // does.
  stall.send("{\"message\":{\"content\":\"a\"}}\n").stall();
  ScopedEnv ollama("ZADORUZA_LOCAL_INFERENCE_BACKEND", "ollama");
  runtime.on("POST", "/api/chat", stall);
  EXPECT_EQ(run_chat_cancelled_after(request(), 150ms), (Chunks{"T:a", "A"}));
}

}  // namespace
}  // namespace velto
