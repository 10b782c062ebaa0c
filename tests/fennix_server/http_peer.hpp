// A raw HTTP/1.1 peer for the tool server's tests: requests written byte for byte, answers
// read with a deadline, and an event-stream reader that decodes the chunked stream.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "fennix_server/http_wire.hpp"

namespace velto::testing {

inline constexpr std::chrono::milliseconds kGenerous{30000};

class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the server");
    }
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads what arrives until `done(buffer)` holds, the peer closes, or the deadline.
  template <class Done>
  bool read_until(Done done, std::chrono::milliseconds deadline = kGenerous) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done(buffer)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd poll_fd{fd_, POLLIN, 0};
      if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_by_peer = true;
        return done(buffer);
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  int fd() const { return fd_; }

  std::string buffer;  // bytes read and not yet taken
  bool closed_by_peer = false;

 private:
  int fd_ = -1;
};

struct RawResponse {
  int status = 0;
  fennix::HeaderList headers;
  std::string body;
  bool complete = false;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      std::string lower;
      for (char c : key) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (lower == name) return value;
    }
    return std::nullopt;
  }
};

// Reads one response with a content-length body (a HEAD answer has none) from `connection`.
inline RawResponse read_response(RawConnection& connection, bool head_only = false) {
  RawResponse response;
  size_t head_end = 0;
  connection.read_until([&](const std::string& buffer) {
    head_end = buffer.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    if (head_only) return true;
    size_t length_at = buffer.find("content-length: ");
    if (length_at == std::string::npos || length_at > head_end) return true;
    size_t length = std::stoul(buffer.substr(length_at + 16));
    return buffer.size() >= head_end + 4 + length;
  });
  if (head_end == std::string::npos) return response;
  std::string head = connection.buffer.substr(0, head_end + 4);
  // The status line parses like a request line for our purposes: take its code directly.
  response.status = std::stoi(head.substr(9, 3));
  size_t line_start = head.find("\r\n") + 2;
  while (line_start < head_end) {
    size_t line_end = head.find("\r\n", line_start);
    std::string line = head.substr(line_start, line_end - line_start);
    size_t colon = line.find(':');
    response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    line_start = line_end + 2;
  }
  size_t length = 0;
  if (auto value = response.header("content-length")) length = std::stoul(*value);
  if (head_only) length = 0;
  response.body = connection.buffer.substr(head_end + 4, length);
  response.complete = connection.buffer.size() >= head_end + 4 + length;
  connection.buffer.erase(0, std::min(connection.buffer.size(), head_end + 4 + length));
  return response;
}

inline std::string host_header(uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A POST of `body` to `target` with the given content type.
inline std::string post_request(uint16_t port, const std::string& target, const std::string& body,
                                const std::string& content_type = "application/json", const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\n" + host_header(port) + "Content-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

struct SseEvent {
  std::string name;
  std::string data;
};

// An open event stream: the GET is sent on construction and its head read; events are read
// one at a time from the chunked body.
class SseStream {
 public:
  SseStream(uint16_t port, const std::string& path, const std::string& extra_headers = "") : connection(port) {
    connection.send("GET " + path + " HTTP/1.1\r\n" + host_header(port) + "Accept: text/event-stream\r\n" + extra_headers + "\r\n");
    head = read_response(connection, true);
  }

  // The next event, or the keep-alive comment as an event named ":"; nothing at the deadline.
  std::optional<SseEvent> next(std::chrono::milliseconds deadline = kGenerous) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      size_t used = 0;
      decoder.feed(connection.buffer, used);
      connection.buffer.erase(0, used);
      if (auto event = take_event()) return event;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || connection.closed_by_peer) return std::nullopt;
      size_t before = connection.buffer.size();
      connection.read_until([&](const std::string& buffer) { return buffer.size() > before; }, left);
    }
  }

  RawConnection connection;
  RawResponse head;

 private:
  std::optional<SseEvent> take_event() {
    std::string& text = decoder.body();
    size_t end = text.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    std::string block = text.substr(0, end);
    text.erase(0, end + 2);
    SseEvent event;
    if (block == ":") {
      event.name = ":";
      return event;
    }
    size_t start = 0;
    while (start <= block.size()) {
      size_t line_end = block.find('\n', start);
      if (line_end == std::string::npos) line_end = block.size();
      std::string line = block.substr(start, line_end - start);
      if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) event.data += (event.data.empty() ? "" : "\n") + line.substr(6);
      start = line_end + 1;
    }
    return event;
  }

  fennix::ChunkedBody decoder{static_cast<size_t>(1) << 40};
};

}  // namespace velto::testing
