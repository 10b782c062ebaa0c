/*
 * Works out the local daemon's port from the environment and builds its base URL and probe from
 * it.
 */
#include "runtime_bridge/fabric_address.hpp"

#include "base/env.hpp"
#include "base/port_probe.hpp"

namespace velto {

uint16_t fabric_port() {
  constexpr uint16_t kDefault = 8787;
  auto raw = env::get("ZADORUZA_FABRIC_PORT");
  if (!raw) return kDefault;
  auto parsed = env::parse_unsigned(*raw, 65535);
  // The parse limit of 65535 makes the cast below lossless. Text that is no number and ports below
  // 1024 give the default: "1023" becomes 8787, "1024" is used.
  if (!parsed || *parsed < 1024) return kDefault;
  return static_cast<uint16_t>(*parsed);
}

std::string fabric_base_url() { return "http://127.0.0.1:" + std::to_string(fabric_port()); }

bool probe_local_port(uint16_t port, std::chrono::milliseconds limit) { return loopback_port_answers(port, limit); }

}  // namespace velto
