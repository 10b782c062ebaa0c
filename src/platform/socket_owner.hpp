// Which user holds the other end of a TCP connection made on this machine. The kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6) list every socket with its two addresses
// and the uid that owns it; the client's socket is the one whose own address is our peer and
// whose remote address is our own end.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::platform {

// One end of a TCP connection: an IPv4 address (as an IPv4-mapped IPv6 one) or an IPv6
// address, in network byte order, and a port.
struct TcpEndpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;

  bool operator==(const TcpEndpoint&) const = default;
};

// The endpoint of a socket address; nothing for a family other than IPv4 and IPv6.
std::optional<TcpEndpoint> tcp_endpoint(const sockaddr_storage& address);

// In the text of one socket table, the owner uid of the socket whose local address is
// `local` and whose remote address is `remote`; nothing when the table lists none.
std::optional<uid_t> socket_table_owner(std::string_view table, const TcpEndpoint& local, const TcpEndpoint& remote);

// The uid owning the client end of the accepted connection `fd`, when that end is a socket
// of this machine (of this network namespace); nothing when it cannot be found (the client
// has gone, or it is elsewhere).
std::optional<uid_t> tcp_peer_owner(int fd);

}  // namespace velto::platform
