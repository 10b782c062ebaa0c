// The machine's address on the local network: the first IPv4 address of an interface that
// carries a default route, in the order the system lists its interfaces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto {

struct InterfaceAddress {
  std::string interface;
  std::string ipv4;  // dotted decimal
};

// `route_table` is the text of /proc/net/route; "127.0.0.1" when nothing qualifies.
std::string choose_lan_address(std::string_view route_table, const std::vector<InterfaceAddress>& addresses);

// The same, from this machine's routing table and interfaces.
std::string find_lan_address();

}  // namespace velto
