#include "platform/socket_owner.hpp"

#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.hpp"
#include "base/text.hpp"

namespace velto::platform {
namespace {

std::optional<uint32_t> parse_hex(std::string_view digits) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel writes each 32-bit
// word of the address as this machine holds it in memory, so the word's bytes, copied as
// they are, give the address in network order; the port is written as a number.
std::optional<TcpEndpoint> parse_table_address(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  auto port = parse_hex(text.substr(colon + 1));
  if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32)) return std::nullopt;
  TcpEndpoint endpoint;
  endpoint.port = static_cast<uint16_t>(*port);
  const size_t words = address.size() / 8;
  uint8_t* into = words == 1 ? &endpoint.address[12] : endpoint.address.data();
  if (words == 1) endpoint.address[10] = endpoint.address[11] = 0xFF;  // IPv4 as IPv4-mapped IPv6
  for (size_t i = 0; i < words; ++i) {
    auto word = parse_hex(address.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(into + i * 4, &*word, 4);
  }
  return endpoint;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

}  // namespace

std::optional<TcpEndpoint> tcp_endpoint(const sockaddr_storage& address) {
  TcpEndpoint endpoint;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    endpoint.address[10] = endpoint.address[11] = 0xFF;
    std::memcpy(&endpoint.address[12], &v4.sin_addr.s_addr, 4);
    endpoint.port = ntohs(v4.sin_port);
    return endpoint;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(endpoint.address.data(), v6.sin6_addr.s6_addr, 16);
    endpoint.port = ntohs(v6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

std::optional<uid_t> socket_table_owner(std::string_view table, const TcpEndpoint& local, const TcpEndpoint& remote) {
  // Columns: sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid, ...
  constexpr size_t kUidColumn = 7;
  for (std::string_view line : text::split_lines(table)) {
    auto fields = fields_of(line);
    if (fields.size() <= kUidColumn) continue;
    // A socket in TIME_WAIT no longer belongs to anyone (its uid reads 0).
    if (fields[3] == "06") continue;
    if (parse_table_address(fields[1]) != local || parse_table_address(fields[2]) != remote) continue;
    uid_t uid = 0;
    std::string_view digits = fields[kUidColumn];
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> tcp_peer_owner(int fd) {
  sockaddr_storage own{};
  sockaddr_storage peer{};
  socklen_t own_length = sizeof own;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_length) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return std::nullopt;
  auto ours = tcp_endpoint(own);
  auto theirs = tcp_endpoint(peer);
  if (!ours || !theirs) return std::nullopt;
  // A client of an IPv4 listener may still hold an IPv6 socket (mapped addresses): both tables.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = read_file(table);
    if (!text) continue;
    if (auto owner = socket_table_owner(*text, *theirs, *ours)) return owner;
  }
  return std::nullopt;
}

}  // namespace velto::platform
