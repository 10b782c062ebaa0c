// A TCP socket listening on 127.0.0.1, for port probes. Connections complete in the
// kernel's backlog; nothing is ever read or answered.
#pragma once

#include <cstdint>

namespace velto::testing {

class TcpListener {
 public:
  // Port 0 takes an ephemeral port. Without `listen` the port is only held: connections
  // to it are refused, and no other socket can take it meanwhile.
  explicit TcpListener(uint16_t port = 0, bool listen = true);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // Whether anyone has connected (a connection waits in the backlog, never accepted).
  bool was_connected() const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port that nothing listens on: bound once to pick it, then released.
uint16_t closed_port();

}  // namespace velto::testing
