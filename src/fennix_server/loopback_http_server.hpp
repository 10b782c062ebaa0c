// A small HTTP/1.1 server on a loopback address with server-sent-event streams. One thread
// runs every connection with non-blocking sockets, so an open stream holds no thread and a
// client that stops reading holds up nobody else; a stream ends as soon as its client
// closes the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <sys/types.h>

#include "base/result.hpp"
#include "fennix_server/event_stream.hpp"
#include "fennix_server/http_wire.hpp"

namespace velto::fennix {

// An answer that opens an event stream: the status and headers of `head`, then every event
// queued on `stream` until either side ends it.
struct StreamReply {
  HttpResponse head;
  std::shared_ptr<EventStream> stream;
};

using HttpReply = std::variant<HttpResponse, StreamReply>;

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Called once a request head is read: an answer now, or nothing to have the body read
  // (at most body_limit() bytes) and on_request called with it.
  virtual std::optional<HttpResponse> on_head(const HttpHead& head) = 0;
  virtual HttpReply on_request(const HttpHead& head, std::string body) = 0;
  virtual size_t body_limit() const = 0;
  // The answers for a body over the limit and a body that could not be read.
  virtual HttpResponse body_too_large() const = 0;
  virtual HttpResponse body_unreadable(const std::string& cause) const = 0;
  // The answer to a connection of another user (HttpServerOptions::only_user).
  virtual HttpResponse other_user() const = 0;
};

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: an ephemeral port
  // A stream that has had nothing to write for this long gets the comment ":".
  std::chrono::milliseconds keep_alive{15000};
  // Connections beyond this many are closed as soon as they are accepted.
  size_t max_connections = 512;
  // A connection that sends nothing for this long while a request is due is closed.
  std::chrono::milliseconds idle_timeout{60000};
  // When set, a connection is served only when its client's socket belongs to this user;
  // any other gets the handler's other_user() answer and nothing it sends is read.
  std::optional<uid_t> only_user = std::nullopt;
};

class LoopbackHttpServer {
 public:
  // Binds and starts serving on a thread of its own. Fails with
  // "bind <host>:<port> failed: <reason>" (or the socket call's error).
  static Result<std::unique_ptr<LoopbackHttpServer>> start(std::shared_ptr<HttpHandler> handler,
                                                           const HttpServerOptions& options);
  ~LoopbackHttpServer();  // stops serving and closes every connection and stream
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const;
  // Connections currently open (tests watch streams come and go).
  size_t connection_count() const;

  struct Loop;

 private:
  explicit LoopbackHttpServer(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

}  // namespace velto::fennix
