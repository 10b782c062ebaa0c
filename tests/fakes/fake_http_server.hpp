// A scriptable HTTP server on 127.0.0.1 with an ephemeral port. Each request plays the
// script registered for its method and path byte for byte: pieces written one by one with
// pauses between them (so a client sees them in separate reads), a stall that holds the
// connection open until the server stops, or silence after the request was read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velto::fakes {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  FakeHeaders headers;
  std::string body;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(const std::string& name) const;
};

class Script {
 public:
  // Writes the bytes as one piece.
  Script& send(std::string bytes);
  // Writes the bytes in pieces cut at the given offsets, pausing between pieces.
  Script& send_cut(const std::string& bytes, const std::vector<size_t>& cuts,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(15));
  Script& pause(std::chrono::milliseconds duration);
  // Holds the connection open, silent, until the server stops.
  Script& stall();
  // Writes `piece` `times` times over: a long body streamed without being held whole. The
  // script ends early when the client stops taking it.
  Script& send_repeated(std::string piece, size_t times);

  // A complete response with Content-Length, then the connection closes.
  static Script respond(int status, const std::string& body, const FakeHeaders& headers = {});
  // The head of a streamed 200 answer whose body ends when the connection closes.
  static Script stream_head(const std::string& content_type = "text/event-stream");
  // The head of an answer whose body the next steps write: with a Content-Length when one
  // is given, else the body ends when the connection closes.
  static Script head(int status, std::optional<uint64_t> content_length);
  // Reads the request and never answers.
  static Script never_answer();

  struct Step {
    enum Kind { bytes, pause, stall } kind;
    std::string data;
    std::chrono::milliseconds delay{0};
    size_t times = 1;  // `bytes`: how often `data` is written
  };
  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;

  // Every request with this method and path (query ignored) plays the script.
  void on(const std::string& method, const std::string& path, Script script);
  // Every such request plays the script the responder makes of it (it runs on the
  // connection's thread, so it may block).
  using Responder = std::function<Script(const RecordedRequest&)>;
  void on(const std::string& method, const std::string& path, Responder responder);
  // Requests without a route get this script (a 404 by default).
  void otherwise(Script script);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests were read; false on time-out.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until every connection has ended (its script played out, or its client gone).
  bool wait_for_no_connections(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Bytes of answers the clients took (written into their connections) so far.
  uint64_t bytes_written() const { return bytes_written_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool play(int fd, const Script& script);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bytes_written_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, Script> routes_;
  std::map<std::pair<std::string, std::string>, Responder> responders_;
  Script fallback_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 whose listen queue is full and never drained: a connection attempt
// to it hangs in the connect phase (the kernel drops the SYN) until the client gives up.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "") const;

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

}  // namespace velto::fakes
