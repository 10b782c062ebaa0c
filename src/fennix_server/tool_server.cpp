/*
 * Splits each tool call over two connections: a GET opens an event stream and registers it under a
 * new session id, and a POST naming that id is acknowledged at once while its result is computed
 * on the app's executor and sent to the stream. on_head() refuses unwanted requests before their
 * body is read, and on_request() relies on those checks. The server thread and the reply tasks
 * share one ToolServerState, whose session map and task count each have their own lock. Shutdown
 * stops the HTTP server first and then waits for the count to reach zero.
 */
#include "fennix_server/tool_server.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "app/app.hpp"
#include "app/settings.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "fennix_server/dispatch.hpp"
#include "fennix_server/event_stream.hpp"
#include "fennix_server/loopback_http_server.hpp"

namespace velto {
namespace {

using fennix::HttpHead;
using fennix::HttpResponse;
using fennix::text_response;

// 2,097,152 bytes; a body of exactly this size is still accepted.
constexpr size_t kBodyLimit = 2 * 1024 * 1024;
// Handed to each EventStream that open_session() makes; it does not limit the number of sessions.
constexpr size_t kSessionCapacity = 100;

bool is_ascii_alnum(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// "application/json" or another application type whose subtype ends in "+json",
// parameters allowed.
bool is_json_content_type(std::string_view value) {
  // Without a ';' find() gives npos and substr() keeps the whole value.
  std::string media = text::ascii_lower(text::trim(value.substr(0, value.find(';'))));
  size_t slash = media.find('/');
  if (slash == std::string::npos) return false;
  std::string type = text::trim(std::string_view(media).substr(0, slash));
  std::string subtype = text::trim(std::string_view(media).substr(slash + 1));
  // "Application/LD+JSON; charset=utf-8" becomes type "application" and subtype "ld+json", 7
  // characters, and passes. A bare "+json" has 5 and does not, as a name must precede the suffix.
  return type == "application" && (subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json")));
}

bool is_port_text(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An Origin of a page served from this machine: http(s) on localhost, 127.0.0.0/8 or [::1].
bool is_loopback_origin(std::string_view origin) {
  std::string text = text::ascii_lower(origin);
  size_t scheme_end = text.find("://");
  // An opaque origin is sent as "null", has no scheme and is refused here.
  if (scheme_end == std::string::npos) return false;
  std::string scheme = text.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  std::string authority = text.substr(scheme_end + 3);
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    std::string rest = authority.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port_text(rest.substr(1)))) return false;
    // For "[::1]:3000" `close` is 4, the rest is ":3000" and the three characters between the
    // brackets are compared. Only this short spelling of the IPv6 loopback matches.
    return authority.substr(1, close - 1) == "::1";
  }
  size_t colon = authority.rfind(':');
  std::string host = authority.substr(0, colon);
  // A colon must be followed by a port, so "localhost:" is refused while "localhost:3000" and
  // "localhost" pass.
  if (colon != std::string::npos && !is_port_text(std::string_view(authority).substr(colon + 1))) return false;
  if (host == "localhost") return true;
  in_addr address{};
  // inet_pton() takes only a complete dotted address, so a host name that merely begins with 127
  // fails. In host order the first octet is the top byte: 0x7F000001 >> 24 is 127.
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

Result<std::string> session_from_query(const std::string& query) {
  std::optional<std::string> session;
  for (auto& [name, value] : fennix::parse_query(query)) {
    if (name != "sessionId") continue;
    // A repeated id is an error rather than a choice between two sessions; other parameters are
    // ignored.
    if (session) return fail("duplicate field `sessionId`");
    session = std::move(value);
  }
  if (!session) return fail("missing field `sessionId`");
  return *session;
}

HttpResponse empty_response(int status, fennix::HeaderList headers = {}) { return HttpResponse{status, std::move(headers), ""}; }

HttpResponse json_response(const json& value) {
  return HttpResponse{200, {{"content-type", "application/json"}}, dump_compact(value)};
}

HttpResponse event_stream_head() {
  return empty_response(200, {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}});
}

// Runs on the executor, so a slow tool or a full stream holds up this task and not the server
// thread.
void deliver_reply(ToolServerState& state, const std::string& session_id, const fennix::JsonRpcRequest& request) {
  json result;
  try {
    result = tool_server_dispatch(state, request);
  } catch (const std::exception& e) {
    // A failed tool still produces an ordinary result with the request's id, so the client is not
    // left waiting for a reply.
    result = json{{"content", json::array({json{{"text", std::string("ERROR: ") + e.what()}, {"type", "text"}}})}};
  }
  std::string message = dump_compact(fennix::jsonrpc_response(request, result));
  std::shared_ptr<fennix::EventStream> stream;
  {
    std::shared_lock guard(state.sessions_lock);
    auto found = state.sessions.find(session_id);
    // The copied pointer keeps the stream alive after the lock is released. Sending under the lock
    // could block the close callback, which needs it exclusively to erase the session.
    if (found != state.sessions.end()) stream = found->second;
  }
  // Waits while the client's stream is full; fails quietly when the client has gone.
  if (stream) stream->send("message", message);
}

// The two routes and every check a request passes before it reaches them.
class ToolServerHandler final : public fennix::HttpHandler {
 public:
  ToolServerHandler(std::shared_ptr<ToolServerState> state, uint16_t port)
      : state_(std::move(state)),
        sse_path_(state_->base_path + "/sse"),
        messages_path_(state_->base_path + "/messages"),
        port_(port) {}

  // Needed when port 0 was asked for, since the handler exists before the real port is known. The
  // server thread may already be reading the port, hence the atomic.
  void set_port(uint16_t port) { port_.store(port); }

  std::optional<HttpResponse> on_head(const HttpHead& head) override {
    // Host and Origin are tested before the path, so a caller refused here gets the same answer
    // for known and unknown paths.
    if (!host_allowed(head)) {
      return text_response(403, "Forbidden: the tool server answers only Host 127.0.0.1:" + std::to_string(port_.load()) +
                                    " or localhost:" + std::to_string(port_.load()));
    }
    if (auto origin = head.header("origin"); origin && !is_loopback_origin(*origin)) {
      return text_response(403, "Forbidden: requests from pages of another host are refused");
    }
    if (head.path == sse_path_) {
      if (head.method == "GET") return std::nullopt;
      // Answers with the stream's headers alone; no session is created.
      if (head.method == "HEAD") return event_stream_head();
      return empty_response(405, {{"allow", "GET,HEAD"}});
    }
    if (head.path == messages_path_) {
      if (head.method != "POST") return empty_response(405, {{"allow", "POST"}});
      // on_request() parses the same query again and dereferences the result unchecked, so this
      // test has to stay.
      if (auto session = session_from_query(head.query); !session) {
        return text_response(400, "Failed to deserialize query string: " + session.error());
      }
      auto content_type = head.header("content-type");
      if (!content_type || !is_json_content_type(*content_type)) {
        return text_response(415, "Expected request with `Content-Type: application/json`");
      }
      return std::nullopt;
    }
    return empty_response(404);
  }

  fennix::HttpReply on_request(const HttpHead& head, std::string body) override {
    // on_head() lets through only GET on this path and POST on the messages path, so whatever
    // follows is a posted request.
    if (head.path == sse_path_) return open_session();
    auto decoded = fennix::decode_jsonrpc_request(body);
    if (auto* refusal = std::get_if<fennix::BodyRefusal>(&decoded)) return text_response(refusal->status, refusal->text);
    auto& request = std::get<fennix::JsonRpcRequest>(decoded);
    // Reported in the HTTP answer itself; no task starts and nothing goes to the stream.
    if (request.jsonrpc != "2.0") return json_response(json{{"error", "unsupported jsonrpc version: " + request.jsonrpc}});
    // The session is not checked here: a reply for an unknown one is dropped on delivery.
    spawn_reply(*session_from_query(head.query), std::move(request));
    // The body is a JSON string, quotes included. It only confirms receipt, and the result may
    // reach the stream before it.
    return HttpResponse{200, {{"content-type", "application/json"}}, "\"Accepted\""};
  }

  size_t body_limit() const override { return kBodyLimit; }

  HttpResponse body_too_large() const override {
    return text_response(413, "Failed to buffer the request body: length limit exceeded");
  }

  HttpResponse body_unreadable(const std::string& cause) const override {
    return text_response(400, "Failed to buffer the request body: " + cause);
  }

  HttpResponse other_user() const override {
    return text_response(403, "Forbidden: the tool server answers only the programs of the user it runs for");
  }

 private:
  bool host_allowed(const HttpHead& head) const {
    // Also makes the dereference below valid, as exactly one Host header is present.
    if (head.header_count("host") != 1) return false;
    std::string host = text::ascii_lower(*head.header("host"));
    std::string port = std::to_string(port_.load());
    // The port is required: on 8765, "localhost:8765" passes and "localhost" does not. A web page
    // whose own host name resolves to this machine still sends that name and is turned away.
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
  }

  fennix::HttpReply open_session() {
    std::string id = random_uuid_v4();
    auto stream = std::make_shared<fennix::EventStream>(kSessionCapacity);
    // Queued before the session is in the map, so no reply can come ahead of it: the client must
    // learn first where to post.
    stream->send("endpoint", state_->base_path + "/messages?sessionId=" + id);
    // The state's map holds the stream and the stream holds this callback; a shared_ptr here would
    // close the circle and keep both alive.
    std::weak_ptr<ToolServerState> weak = state_;
    stream->set_on_close([weak, id] {
      if (auto state = weak.lock()) {
        std::unique_lock guard(state->sessions_lock);
        state->sessions.erase(id);
      }
    });
    {
      std::unique_lock guard(state_->sessions_lock);
      // Registered before the reply is returned, so the session exists by the time the client
      // reads its id.
      state_->sessions[id] = stream;
    }
    return fennix::StreamReply{event_stream_head(), stream};
  }

  void spawn_reply(std::string session_id, fennix::JsonRpcRequest request) {
    {
      std::lock_guard guard(state_->tasks_lock);
      // Counted before the task is handed over; otherwise a stopping server could see zero while a
      // task is about to start.
      ++state_->tasks_running;
    }
    // Holds its own reference to the state: the waiting destructor may return as soon as the count
    // drops, yet `tasks_done` must still exist for the notification.
    auto finished = [state = state_] {
      {
        std::lock_guard guard(state->tasks_lock);
        --state->tasks_running;
      }
      state->tasks_done.notify_all();
    };
    try {
      state_->app.executor().spawn([state = state_, session_id = std::move(session_id), request = std::move(request), finished] {
        deliver_reply(*state, session_id, request);
        finished();
      });
    } catch (const std::exception&) {
      // The task was not taken on, so its count is given back here, or the destructor would wait
      // forever.
      finished();
    }
  }

  std::shared_ptr<ToolServerState> state_;
  const std::string sse_path_;
  const std::string messages_path_;
  std::atomic<uint16_t> port_;
};

}  // namespace

std::string tool_server_base_path(const std::string& path_id) { return "/mcp/fennixlocal-" + path_id; }

std::string tool_server_path_id(const UserSettings& settings) {
  auto found = settings.extra.find("fennixPathId");
  // An empty text, a non-string or an id such as "ab-1" falls back to the default. Letters and
  // digits alone keep the id a single path segment that needs no escaping.
  if (found != settings.extra.end() && found->is_string() && is_ascii_alnum(found->get<std::string>())) {
    return found->get<std::string>();
  }
  return kDefaultToolServerPathId;
}

ToolServerState::ToolServerState(App& app, std::shared_ptr<PendingAsks> pending_asks, const std::string& path_id)
    : app(app), pending_asks(std::move(pending_asks)), base_path(tool_server_base_path(path_id)) {}

ToolServer::ToolServer(std::shared_ptr<ToolServerState> state, std::unique_ptr<fennix::LoopbackHttpServer> server)
    : state_(std::move(state)), server_(std::move(server)) {}

ToolServer::~ToolServer() {
  // Comes first: once the server thread is joined no new task can be spawned, and closing the
  // streams releases replies waiting for a client to read. Waiting first could hang on such a
  // reply.
  server_.reset();
  std::unique_lock guard(state_->tasks_lock);
  state_->tasks_done.wait(guard, [&] { return state_->tasks_running == 0; });
}

Result<std::unique_ptr<ToolServer>> ToolServer::start(std::shared_ptr<ToolServerState> state,
                                                      const ToolServerOptions& options) {
  // Shared with the HTTP server, so the port set below reaches the very object that checks the
  // requests.
  auto handler = std::make_shared<ToolServerHandler>(state, options.port);
  fennix::HttpServerOptions server_options;
  server_options.host = "127.0.0.1";
  server_options.port = options.port;
  server_options.keep_alive = options.keep_alive;
  server_options.only_user = options.user.value_or(::geteuid());
  auto server = fennix::LoopbackHttpServer::start(handler, server_options);
  if (!server) return server.failure();
  handler->set_port((*server)->port());
  return std::unique_ptr<ToolServer>(new ToolServer(std::move(state), std::move(*server)));
}

uint16_t ToolServer::port() const { return server_->port(); }

std::string ToolServer::sse_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + state_->base_path + "/sse";
}

size_t ToolServer::session_count() const {
  std::shared_lock guard(state_->sessions_lock);
  return state_->sessions.size();
}

size_t ToolServer::connection_count() const { return server_->connection_count(); }

void run_tool_server(std::shared_ptr<ToolServerState> state) {
  auto server = ToolServer::start(std::move(state));
  if (!server) {
    std::fprintf(stderr, "Fennix Exec MCP server not started: %s\n", server.error().c_str());
    return;
  }
  // start() ran with default options, so the port bound is this constant.
  std::printf("Fennix Exec MCP server listening on 127.0.0.1:%u\n", static_cast<unsigned>(kToolServerPort));
  // Output to a pipe or file is buffered, so without the flush the line could stay unseen for as
  // long as the process runs.
  std::fflush(stdout);
  // Serves until the process ends: there is no stop, and no destructor at exit that would
  // wait on replies still running. Kept reachable so leak checkers see it is held on purpose.
  static std::mutex kept_lock;
  static auto* kept = new std::vector<ToolServer*>();
  std::lock_guard guard(kept_lock);
  // release() gives up ownership, so the destructor does not run when `server` goes out of scope.
  kept->push_back(server->release());
}

}  // namespace velto
