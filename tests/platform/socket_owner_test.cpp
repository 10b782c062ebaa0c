#include "platform/socket_owner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <bit>
#include <string>

namespace velto::platform {
namespace {

TcpEndpoint v4(const char* address, uint16_t port) {
  sockaddr_storage storage{};
  auto& in = reinterpret_cast<sockaddr_in&>(storage);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &in.sin_addr);
  return *tcp_endpoint(storage);
}

TcpEndpoint v6(const char* address, uint16_t port) {
  sockaddr_storage storage{};
  auto& in = reinterpret_cast<sockaddr_in6&>(storage);
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(port);
  ::inet_pton(AF_INET6, address, &in.sin6_addr);
  return *tcp_endpoint(storage);
}

// Tables as this (little-endian) kind of machine writes them, for a server on 127.0.0.1:8765
// (0x223D): its listener, connections of two users (seen from both ends), a closed one.
const char* const kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 100 0 0 10 0\n"
    "   1: 0100007F:C350 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1001        0 12 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:223D 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 13 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:223D 06 00000000:00000000 03:00000F2A 00000000     0        0 0 3 0\n"
    "   4: 0100007F:C352 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1000        0 14 1 0 20 4 30 10 -1\n";
const char* const kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when "
    "retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C353 0000000000000000FFFF00000100007F:223D 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 15 1 0 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:C354 00000000000000000000000001000000:223D 01 00000000:00000000 "
    "00:00000000 00000000  1003        0 16 1 0 20 4 30 10 -1\n";

TEST(SocketTableOwner, FindsTheClientSocketOfAConnectionAndItsUser) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the tables are written for little-endian";
  const TcpEndpoint server = v4("127.0.0.1", 8765);
  struct Case {
    const char* name;
    const char* table;
    TcpEndpoint client;
    TcpEndpoint server;
    std::optional<uid_t> owner;
  } cases[] = {
      {"another user's client", kTcp, v4("127.0.0.1", 50000), server, 1001},
      {"own client", kTcp, v4("127.0.0.1", 50002), server, 1000},
      {"closed, in TIME_WAIT", kTcp, v4("127.0.0.1", 50001), server, std::nullopt},
      {"connected to another port", kTcp, v4("127.0.0.1", 50000), v4("127.0.0.1", 8766), std::nullopt},
      {"another address", kTcp, v4("127.0.0.2", 50000), server, std::nullopt},
      {"not listed", kTcp, v4("127.0.0.1", 50009), server, std::nullopt},
      {"IPv6 socket, mapped IPv4", kTcp6, v4("127.0.0.1", 50003), server, 1002},
      {"IPv6 loopback", kTcp6, v6("::1", 50004), v6("::1", 8765), 1003},
      {"empty table", "", v4("127.0.0.1", 50000), server, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(socket_table_owner(c.table, c.client, c.server), c.owner) << c.name;
  }
  EXPECT_EQ(v4("127.0.0.1", 1), v6("::ffff:127.0.0.1", 1));
}

// A real connection: the client's socket is found in the kernel's table, owned by us.
TEST(TcpPeerOwner, FindsTheUserOfARealLoopbackClient) {
  struct Family {
    int domain;
    const char* listen_on;
    const char* connect_to;
  } families[] = {{AF_INET, "127.0.0.1", "127.0.0.1"}, {AF_INET6, "::1", "::1"}};
  for (const auto& f : families) {
    SCOPED_TRACE(f.listen_on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (f.domain == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(address);
      in.sin_family = AF_INET;
      ::inet_pton(AF_INET, f.listen_on, &in.sin_addr);
      length = sizeof in;
    } else {
      auto& in = reinterpret_cast<sockaddr_in6&>(address);
      in.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, f.listen_on, &in.sin6_addr);
      length = sizeof in;
    }
    int listener = ::socket(f.domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(listener);
      if (f.domain == AF_INET6) continue;  // no IPv6 loopback here
      FAIL() << "bind";
    }
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int client = ::socket(f.domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(tcp_peer_owner(accepted), ::geteuid());
    ::close(client);
    ::close(accepted);
    ::close(listener);
  }
  EXPECT_EQ(tcp_peer_owner(-1), std::nullopt);
}

}  // namespace
}  // namespace velto::platform
