/*
 * Serves scripted HTTP replies on a loopback port. One thread accepts connections and starts a
 * worker for each, which reads a single request, records it, picks a responder, a fixed script or
 * the fallback, plays the steps and closes the connection. One mutex guards the routes, recorded
 * requests, open descriptors and worker list, and one condition variable announces new requests,
 * ended connections and shutdown. A separate class keeps a port whose queue is full, for testing
 * connect time-outs.
 */
#include "fakes/fake_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velto::fakes {
namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Returns a listening socket that the caller must close. Binding to port 0 lets the kernel pick a
// free port, which getsockname then reads back, so tests running in parallel do not collide.
int listen_loopback(int backlog, uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return; without it SIGPIPE could end the whole test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request (head and Content-Length body). False when the peer went away.
bool read_request(int fd, RecordedRequest& out) {
  std::string data;
  char buffer[16384];
  size_t head_end = std::string::npos;
  // The blank line can be split across reads, so the whole buffer is searched again after each
  // one. The last read may also bring the first body bytes, which are kept below.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  std::string body = data.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // For "GET /a?x=1 HTTP/1.1" the method is GET, the target /a?x=1 and the path /a. Routes are
  // looked up by the path.
  size_t space1 = request_line.find(' ');
  size_t space2 = request_line.find(' ', space1 + 1);
  out.method = request_line.substr(0, space1);
  out.target = request_line.substr(space1 + 1, space2 - space1 - 1);
  out.path = out.target.substr(0, out.target.find('?'));
  size_t content_length = 0;
  // A head without header lines has no line end after the request line, so the scan starts at its
  // end and the loop is skipped.
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t next = head.find("\r\n", at);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(at, next - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (lower(name) == "content-length") content_length = std::stoul(value);
      out.headers.emplace_back(name, value);
    }
    at = next + 2;
  }
  while (body.size() < content_length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    body.append(buffer, static_cast<size_t>(n));
  }
  // Bytes beyond the declared length are dropped, and without a Content-Length the recorded body
  // is empty.
  out.body = body.substr(0, content_length);
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

Script& Script::send(std::string bytes) {
  steps_.push_back({Step::bytes, std::move(bytes), {}});
  return *this;
}

Script& Script::send_cut(const std::string& bytes, const std::vector<size_t>& cuts, std::chrono::milliseconds pause_for) {
  size_t from = 0;
  for (size_t cut : cuts) {
    // Cuts that would make an empty piece or go backwards are skipped. For "hello" with cuts 2, 2
    // and 9, the script sends "he", pauses, then sends "llo".
    if (cut <= from || cut >= bytes.size()) continue;
    send(bytes.substr(from, cut - from));
    pause(pause_for);
    from = cut;
  }
  return send(bytes.substr(from));
}

Script& Script::pause(std::chrono::milliseconds duration) {
  steps_.push_back({Step::pause, {}, duration});
  return *this;
}

Script& Script::stall() {
  steps_.push_back({Step::stall, {}, {}});
  return *this;
}

Script& Script::send_repeated(std::string piece, size_t times) {
  steps_.push_back({Step::bytes, std::move(piece), {}, times});
  return *this;
}

Script Script::head(int status, std::optional<uint64_t> content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  if (content_length) head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  Script script;
  script.send(head + "Connection: close\r\n\r\n");
  return script;
}

Script Script::respond(int status, const std::string& body, const FakeHeaders& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // The length is taken from the body, so the given headers should not carry a Content-Length of
  // their own.
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  Script script;
  script.send(head + body);
  return script;
}

Script Script::stream_head(const std::string& content_type) {
  Script script;
  script.send("HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nConnection: close\r\n\r\n");
  return script;
}

Script Script::never_answer() {
  Script script;
  script.stall();
  return script;
}

FakeHttpServer::FakeHttpServer() : fallback_(Script::respond(404, "no route")) {
  // The socket is listening before the constructor returns, so a client may connect at once even
  // if the accepting thread has not run yet.
  listen_fd_ = listen_loopback(64, &port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    // Setting the flag under the lock keeps a worker from checking it, missing the notification
    // and then sleeping for good. Shutting the connections down wakes workers blocked in a read or
    // write.
    std::lock_guard guard(lock_);
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor has to end first, since it is what adds workers. Only then is the worker list
  // final.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(lock_);
    // The threads are moved out and joined without the lock, because each worker needs that lock
    // to finish.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

std::string FakeHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Script script) {
  std::lock_guard guard(lock_);
  // A key lives in one of the two maps at a time, so the latest registration wins. Without this an
  // older responder would keep hiding a new script.
  responders_.erase({method, path});
  routes_[{method, path}] = std::move(script);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard guard(lock_);
  routes_.erase({method, path});
  responders_[{method, path}] = std::move(responder);
}

void FakeHttpServer::otherwise(Script script) {
  std::lock_guard guard(lock_);
  fallback_ = std::move(script);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

bool FakeHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}

bool FakeHttpServer::wait_for_no_connections(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  // This is also true before any connection was accepted, so a test should first wait for its
  // request to arrive.
  return changed_.wait_for(guard, timeout, [&] { return connections_.empty(); });
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard guard(lock_);
    // The destructor may have shut down the listed connections already. One added now would be
    // missed, and its worker could block the join.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  RecordedRequest request;
  if (read_request(fd, request)) {
    Script script;
    Responder responder;
    {
      std::lock_guard guard(lock_);
      // Recorded before the reply is played, so a test can wait for a request whose answer stalls.
      requests_.push_back(request);
      auto found = routes_.find({request.method, request.path});
      auto dynamic = responders_.find({request.method, request.path});
      if (dynamic != responders_.end()) {
        // The responder is copied out and called after the lock is released, so it may block, or
        // call the server's own methods, without holding up other connections.
        responder = dynamic->second;
      } else {
        script = found != routes_.end() ? found->second : fallback_;
      }
    }
    changed_.notify_all();
    if (responder) script = responder(request);
    play(fd, script);
  }
  {
    std::lock_guard guard(lock_);
    // Removal and close share one lock hold. Otherwise the destructor could shut down a descriptor
    // number that was closed here and already reused elsewhere.
    std::erase(connections_, fd);
    ::close(fd);
  }
  changed_.notify_all();
}

bool FakeHttpServer::play(int fd, const Script& script) {
  for (const auto& step : script.steps()) {
    switch (step.kind) {
      case Script::Step::bytes:
        for (size_t i = 0; i < step.times; ++i) {
          if (!write_all(fd, step.data)) return false;
          // Counted after each full piece, so a piece cut off by a failed write adds nothing.
          bytes_written_ += step.data.size();
        }
        break;
      case Script::Step::pause: {
        std::unique_lock guard(lock_);
        // wait_for returns true only when the server is stopping. A pause that runs its full
        // length returns false, and the script goes on.
        if (changed_.wait_for(guard, step.delay, [&] { return stopping_.load(); })) return false;
        break;
      }
      case Script::Step::stall: {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return stopping_.load(); });
        return false;
      }
    }
  }
  return true;
}

UnansweredPort::UnansweredPort() {
  // Backlog 0 still queues one connection on Linux; fill the queue so later SYNs are dropped.
  listen_fd_ = listen_loopback(0, &port_);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because connects that find the queue full would otherwise hang the
    // constructor. Their results are ignored, as the sockets only need to occupy the queue.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
  }
  // Let the handshakes of the fillers settle so the queue is full before a test connects.
  ::usleep(50 * 1000);
}

UnansweredPort::~UnansweredPort() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

std::string UnansweredPort::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace velto::fakes
