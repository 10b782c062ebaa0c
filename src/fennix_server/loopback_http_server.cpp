/*
 * Runs every connection on one thread around poll(): each round waits for socket events, reads and
 * answers requests, accepts clients, moves queued stream events into output buffers and then
 * applies the timers. A connection goes from head to body and back to head for each request, until
 * it turns into a stream or starts closing. Answers are appended to an output buffer, which
 * flush() writes as far as the socket takes it. The connections belong to the loop thread and have
 * no lock; other threads signal it through an eventfd and an atomic stop flag.
 */
#include "fennix_server/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/records.hpp"
#include "base/text.hpp"
#include "platform/socket_owner.hpp"

namespace velto::fennix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stream takes no more events while this much output waits for its client.
constexpr size_t kOutputHighWater = 64 * 1024;
// After a final answer the connection lingers this long for the client to read it.
constexpr milliseconds kLinger{2000};
// Accepting pauses this long when the process is out of descriptors.
constexpr milliseconds kAcceptPause{100};

// Wakes the loop from other threads. Shared with every stream's waker, so a waker that runs
// after the server stopped writes to a descriptor that is still its own.
struct Wakeup {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ~Wakeup() {
    if (fd >= 0) ::close(fd);
  }
  // Adds one to the eventfd's counter, so several wakes before a drain merge into one. A full
  // counter refuses the write, but the descriptor is readable then anyway.
  void wake() const {
    uint64_t one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
  }
  // A read returns the counter and resets it to zero; the next one fails with EAGAIN instead of
  // blocking, which ends the loop.
  void drain() const {
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
  }
};

struct Connection {
  enum class Phase { head, body, streaming, closing };

  int fd = -1;
  Phase phase = Phase::head;
  std::string in;
  std::string out;
  // Bytes at the front of `out` already written. It never exceeds out.size(), so pending() cannot
  // wrap around.
  size_t sent = 0;
  HttpHead head;
  BodyFraming framing;
  // Decoder state that survives from one read to the next: made when a chunked head is taken,
  // dropped when its body is complete.
  std::optional<ChunkedBody> chunked;
  // The output now queued is the last: no further request is parsed, and flush() starts the
  // closing phase once all of it is written.
  bool close_after_write = false;
  bool eof = false;  // the client closed its side
  bool dead = false;
  std::shared_ptr<EventStream> stream;
  bool chunked_stream = true;
  Clock::time_point last_input;
  // When the last event or keep-alive comment was put into `out`, not when the client got it.
  Clock::time_point last_event;
  Clock::time_point linger_until;

  size_t pending() const { return out.size() - sent; }
};

bool is_head_request(const HttpHead& head) { return head.method == "HEAD"; }

}  // namespace

struct LoopbackHttpServer::Loop {
  std::shared_ptr<HttpHandler> handler;
  HttpServerOptions options;
  int listen_fd = -1;
  uint16_t port = 0;
  std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
  std::atomic<bool> stopping{false};
  // Counts the connections not yet killed. Atomic because connection_count() reads it from other
  // threads, which must not touch the vector.
  std::atomic<size_t> open{0};
  std::vector<std::unique_ptr<Connection>> connections;
  Clock::time_point accept_paused_until{};
  std::thread thread;

  // Runs once the thread is joined, or when start() fails before there is one, so nothing else
  // uses the connections.
  ~Loop() {
    for (auto& connection : connections) kill(*connection);
    if (listen_fd >= 0) ::close(listen_fd);
  }

  void run() {
    while (!stopping.load()) {
      auto now = Clock::now();
      std::vector<pollfd> polls;
      polls.reserve(connections.size() + 2);
      // Slot 0 is the eventfd, slot 1 the listener and slot i + 2 connection i; the lookups after
      // poll() rely on this order.
      polls.push_back({wakeup->fd, POLLIN, 0});
      // poll() skips a negative descriptor, so the slot keeps its place while accepting is paused.
      polls.push_back({now >= accept_paused_until ? listen_fd : -1, POLLIN, 0});
      for (auto& c : connections) {
        short events = 0;
        // A client that does not read its answers gets no more requests read meanwhile.
        bool reading = !c->eof && (c->phase == Connection::Phase::streaming || c->phase == Connection::Phase::closing ||
                                   c->pending() < kOutputHighWater);
        if (reading) events |= POLLIN;
        if (c->pending() > 0) events |= POLLOUT;
        polls.push_back({c->fd, events, 0});
      }
      int ready = ::poll(polls.data(), polls.size(), poll_timeout(now));
      // An interrupted poll() leaves each revents at the zero set above, so the round just goes on
      // to the streams and timers.
      if (ready < 0 && errno != EINTR) break;
      // Drained before the streams are pumped: an event queued later makes the eventfd readable
      // again and the next poll() returns at once. Draining after the pump could swallow the wake
      // for an event the pump had missed.
      if (polls[0].revents != 0) wakeup->drain();
      // Only these have a slot in `polls`; accept_all() appends connections that have none yet.
      size_t known = connections.size();
      for (size_t i = 0; i < known; ++i) service(*connections[i], polls[i + 2].revents);
      if (polls[1].revents & POLLIN) accept_all();
      now = Clock::now();
      for (auto& c : connections) {
        if (c->dead) continue;
        // A wake does not tell which stream has events, so each open one is looked at.
        if (c->phase == Connection::Phase::streaming) pump(*c, now);
        check_timers(*c, now);
      }
      // Dead entries leave only here, which keeps indexes and references valid for the whole
      // round.
      std::erase_if(connections, [](const auto& c) { return c->dead; });
    }
  }

  int poll_timeout(Clock::time_point now) const {
    auto next = now + milliseconds(60000);
    if (accept_paused_until > now) next = std::min(next, accept_paused_until);
    for (const auto& c : connections) {
      switch (c->phase) {
        case Connection::Phase::streaming: next = std::min(next, c->last_event + options.keep_alive); break;
        case Connection::Phase::closing: next = std::min(next, c->linger_until); break;
        default: next = std::min(next, c->last_input + options.idle_timeout); break;
      }
    }
    // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin until the
    // deadline. Adding one gives 1 instead; a deadline 5 ms in the past gives -4, which the clamp
    // raises to 0.
    auto wait = std::chrono::duration_cast<milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<int64_t>(wait + 1, 0, 60000));
  }

  void accept_all() {
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The client still waiting keeps the listener readable, so without the pause poll()
          // would return at once, again and again.
          accept_paused_until = Clock::now() + kAcceptPause;
        }
        return;
      }
      // Connections killed earlier in this round still count, as they leave the vector only at its
      // end.
      if (connections.size() >= options.max_connections) {
        ::close(fd);
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->last_input = Clock::now();
      // Taken before the move empties `c`. It stays valid when the vector grows, because the
      // vector holds pointers.
      Connection& accepted = *c;
      connections.push_back(std::move(c));
      open.fetch_add(1);
      if (!same_user(fd)) respond(accepted, handler->other_user(), true);
    }
  }

  // Whether the client may be served: any client, or one whose socket the user owns.
  bool same_user(int fd) const {
    if (!options.only_user) return true;
    auto owner = platform::tcp_peer_owner(fd);
    // A lookup that yields no owner counts as another user.
    return owner && *owner == *options.only_user;
  }

  void service(Connection& c, short revents) {
    if (c.dead || revents == 0) return;
    if (revents & (POLLERR | POLLNVAL)) {
      kill(c);
      return;
    }
    // A hang-up is read as well: recv() first hands over what is still buffered and then returns
    // 0, which marks the end.
    if (revents & (POLLIN | POLLHUP)) read_available(c);
    if (!c.dead && (revents & POLLOUT)) flush(c);
  }

  void read_available(Connection& c) {
    char buffer[65536];
    while (!c.dead && !c.eof) {
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.last_input = Clock::now();
        // Read but dropped: reading on is how the client's close is noticed.
        if (c.phase == Connection::Phase::streaming || c.phase == Connection::Phase::closing) continue;
        if (c.close_after_write) continue;  // the answer that ends this connection is on its way
        c.in.append(buffer, static_cast<size_t>(n));
        process_input(c);
        // The socket may still hold bytes; poll() reports them again once the waiting output is
        // below the mark.
        if (c.pending() >= kOutputHighWater) return;
        continue;
      }
      if (n == 0) {
        c.eof = true;
        // Streams end with their client; a final answer still on its way is written first.
        if (c.phase == Connection::Phase::head && c.pending() > 0) {
          // When the output is written, flush() calls begin_closing(), which kills at once because
          // eof is set.
          c.close_after_write = true;
        } else {
          kill(c);
        }
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) kill(c);
      return;
    }
  }

  void process_input(Connection& c) {
    // One read can bring several requests, so heads and bodies are taken in turn until bytes run
    // short, an answer ends the connection or a stream starts.
    while (!c.dead && !c.close_after_write && c.phase != Connection::Phase::streaming) {
      if (c.phase == Connection::Phase::head && !start_request(c)) return;
      if (c.phase == Connection::Phase::body && !finish_body(c)) return;
    }
  }

  // Reads a head; false when more bytes are needed or the connection is done with.
  bool start_request(Connection& c) {
    HeadParse parsed = parse_head(c.in);
    switch (parsed.status) {
      case HeadStatus::incomplete: return false;
      case HeadStatus::too_large:
        respond(c, text_response(431, "request head too large"), true);
        return false;
      case HeadStatus::invalid:
        respond(c, text_response(400, "malformed request"), true);
        return false;
      case HeadStatus::complete: break;
    }
    // What follows the head stays in `in`: its body, or the next request.
    c.in.erase(0, parsed.size);
    c.head = std::move(parsed.head);
    auto framing = body_framing(c.head);
    if (!framing) {
      respond(c, text_response(400, framing.error()), true);
      return false;
    }
    c.framing = *framing;
    std::optional<HttpResponse> early;
    try {
      early = handler->on_head(c.head);
    } catch (const std::exception&) {
      early = text_response(500, "internal error");
    }
    if (early) {
      // The body, if any, is not read: the connection ends after this answer.
      respond(c, *early, c.head.wants_close() || c.framing.kind != BodyFraming::none);
      // The phase is still head, so process_input() goes on with the next request unless this
      // answer closes the connection.
      return true;
    }
    // A declared length is judged before the body is awaited; one equal to the limit passes.
    if (c.framing.kind == BodyFraming::content_length && c.framing.length > handler->body_limit()) {
      respond(c, handler->body_too_large(), true);
      return false;
    }
    // A chunked body declares no total, so the decoder gets the limit and reports too_large while
    // feeding.
    if (c.framing.kind == BodyFraming::chunked) c.chunked.emplace(handler->body_limit());
    auto expect = c.head.header("expect");
    if (c.framing.kind != BodyFraming::none && expect && text::ascii_lower(*expect) == "100-continue") {
      // Sent only after the head and length have passed, so a client that waits for it never
      // uploads a refused body.
      c.out += "HTTP/1.1 100 Continue\r\n\r\n";
      flush(c);
    }
    c.phase = Connection::Phase::body;
    return true;
  }

  bool finish_body(Connection& c) {
    std::string body;
    if (c.framing.kind == BodyFraming::content_length) {
      if (c.in.size() < c.framing.length) return false;
      body = c.in.substr(0, c.framing.length);
      c.in.erase(0, c.framing.length);
    } else if (c.framing.kind == BodyFraming::chunked) {
      size_t used = 0;
      ChunkedBody::Step step = c.chunked->feed(c.in, used);
      c.in.erase(0, used);
      if (step == ChunkedBody::Step::more) return false;
      if (step == ChunkedBody::Step::too_large) {
        respond(c, handler->body_too_large(), true);
        return false;
      }
      if (step == ChunkedBody::Step::invalid) {
        respond(c, handler->body_unreadable(c.chunked->error()), true);
        return false;
      }
      body = std::move(c.chunked->body());
      c.chunked.reset();
    }
    // Set before the handler runs, so a plain answer leaves the connection ready for the next
    // head; open_stream() replaces it.
    c.phase = Connection::Phase::head;
    HttpReply reply;
    try {
      reply = handler->on_request(c.head, std::move(body));
    } catch (const std::exception&) {
      reply = text_response(500, "internal error");
    }
    if (auto* response = std::get_if<HttpResponse>(&reply)) {
      respond(c, *response, c.head.wants_close());
      return true;
    }
    open_stream(c, std::get<StreamReply>(std::move(reply)));
    return false;
  }

  void open_stream(Connection& c, StreamReply reply) {
    // Chunked encoding came with HTTP/1.1. A 1.0 client gets bare bytes and takes the close as the
    // end.
    c.chunked_stream = c.head.minor_version == 1;
    c.out += serialize_stream_head(reply.head, c.chunked_stream);
    c.stream = std::move(reply.stream);
    c.phase = Connection::Phase::streaming;
    c.last_event = Clock::now();
    c.stream->set_waker([wakeup = wakeup] { wakeup->wake(); });
    // Events queued before the waker was set woke nobody, so they are fetched here.
    pump(c, c.last_event);
  }

  void respond(Connection& c, const HttpResponse& response, bool close) {
    c.out += serialize_response(response, is_head_request(c.head), close);
    if (close) c.close_after_write = true;
    flush(c);
  }

  void write_stream_bytes(Connection& c, std::string_view bytes) {
    if (c.chunked_stream) {
      c.out += chunk(bytes);
    } else {
      c.out += bytes;
    }
  }

  void pump(Connection& c, Clock::time_point now) {
    // Tested before each event, so the last may overshoot: with 65,535 bytes waiting, a 1,000-byte
    // event is still taken. Further events stay queued in the stream, which is what makes its
    // senders wait.
    while (c.pending() < kOutputHighWater) {
      auto event = c.stream->take();
      if (!event) break;
      write_stream_bytes(c, *event);
      c.last_event = now;
    }
    flush(c);
  }

  void check_timers(Connection& c, Clock::time_point now) {
    switch (c.phase) {
      case Connection::Phase::streaming:
        if (now - c.last_event >= options.keep_alive) {
          write_stream_bytes(c, ":\n\n");
          c.last_event = now;
          flush(c);
        }
        break;
      case Connection::Phase::closing:
        if (now >= c.linger_until) kill(c);
        break;
      default:
        if (now - c.last_input >= options.idle_timeout) kill(c);
        break;
    }
  }

  void flush(Connection& c) {
    while (!c.dead && c.pending() > 0) {
      // MSG_NOSIGNAL makes writing to a closed connection an error here instead of a SIGPIPE,
      // which would by default end the process.
      ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.pending(), MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      kill(c);
      return;
    }
    if (c.dead) return;
    if (c.pending() == 0) {
      c.out.clear();
      c.sent = 0;
      if (c.close_after_write && c.phase != Connection::Phase::closing) begin_closing(c);
    } else if (c.sent >= kOutputHighWater) {
      // Removing the written part only after 64 KiB avoids shifting the buffer on each partial
      // send. With 200,000 bytes queued and 70,000 sent, 130,000 move to the front; with 10,000
      // sent, only `sent` advances.
      c.out.erase(0, c.sent);
      c.sent = 0;
    }
  }

  // Half-closes and reads on for a moment, so a client still sending gets the answer
  // instead of a reset.
  void begin_closing(Connection& c) {
    if (c.eof) {
      kill(c);
      return;
    }
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::closing;
    c.linger_until = Clock::now() + kLinger;
  }

  // Closes the descriptor and the stream at once but leaves the object in the vector, so callers
  // may still test `dead`. The early return keeps a second call from closing a descriptor number
  // that may be in use again.
  void kill(Connection& c) {
    if (c.dead) return;
    c.dead = true;
    if (c.stream) c.stream->close();
    ::close(c.fd);
    open.fetch_sub(1);
  }
};

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The flag goes first: a loop woken before it was set could drain the wake, see no stop and
  // sleep on.
  loop_->stopping.store(true);
  loop_->wakeup->wake();
  if (loop_->thread.joinable()) loop_->thread.join();
}

uint16_t LoopbackHttpServer::port() const { return loop_->port; }

size_t LoopbackHttpServer::connection_count() const { return loop_->open.load(); }

Result<std::unique_ptr<LoopbackHttpServer>> LoopbackHttpServer::start(std::shared_ptr<HttpHandler> handler,
                                                                      const HttpServerOptions& options) {
  std::string address = options.host + ":" + std::to_string(options.port);
  auto loop = std::make_unique<Loop>();
  loop->handler = std::move(handler);
  loop->options = options;
  if (loop->wakeup->fd < 0) return fail("eventfd: " + os_error(errno));
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, options.host.c_str(), &socket_address.sin_addr) != 1) {
    return fail("bind " + address + " failed: not an IPv4 address");
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + os_error(errno));
  // Owned by the loop from here on, so each failing return below closes it through ~Loop().
  loop->listen_fd = fd;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) != 0 || ::listen(fd, 128) != 0) {
    return fail("bind " + address + " failed: " + os_error(errno));
  }
  socklen_t length = sizeof socket_address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&socket_address), &length);
  // Read back from the socket, since port 0 lets the system choose. Stored before the thread
  // starts and not changed later, so port() needs no lock.
  loop->port = ntohs(socket_address.sin_port);
  // The loop's heap address stays the same when its unique_ptr moves into the server below.
  Loop* running = loop.get();
  try {
    loop->thread = std::thread([running] { running->run(); });
  } catch (const std::system_error& e) {
    return fail(std::string("failed to start the server thread: ") + e.what());
  }
  return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(loop)));
}

}  // namespace velto::fennix
