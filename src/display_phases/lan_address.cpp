/*
 * Finds the IPv4 address under which other machines on the local network can reach this one.
 * find_lan_address gathers the kernel's route table and the interface addresses, and
 * choose_lan_address decides from those values alone, so the choice can be tried on any table. If
 * either source cannot be read, the result is the loopback address.
 */
#include "display_phases/lan_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <sstream>

#include "base/records.hpp"

namespace velto {
namespace {

constexpr const char* kFallback = "127.0.0.1";

// Interfaces of the routes whose destination is 0.0.0.0, in table order.
std::vector<std::string> default_route_interfaces(std::string_view table) {
  std::vector<std::string> out;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string interface, destination;
    // The destination is hexadecimal text: a row "eth0 00000000 0101A8C0" adds eth0, while "eth0
    // 0001A8C0 00000000" is a route to one network and adds nothing.
    if (fields >> interface >> destination && destination == "00000000") out.push_back(interface);
  }
  return out;
}

std::vector<InterfaceAddress> ipv4_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // ifa_addr is null for an interface without an address, so it is tested before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) out.push_back({entry->ifa_name, text});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::string choose_lan_address(std::string_view route_table, const std::vector<InterfaceAddress>& addresses) {
  auto routed = default_route_interfaces(route_table);
  // The address list sets the order, not the routes: with default routes on eth0 and wlan0, the
  // interface the system lists first wins, whatever the route metrics say.
  for (const auto& address : addresses) {
    if (std::find(routed.begin(), routed.end(), address.interface) != routed.end()) return address.ipv4;
  }
  return kFallback;
}

std::string find_lan_address() {
  auto table = read_file("/proc/net/route");
  if (!table) return kFallback;
  return choose_lan_address(*table, ipv4_addresses());
}

}  // namespace velto
