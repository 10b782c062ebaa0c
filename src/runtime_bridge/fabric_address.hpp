// Where the task-fabric daemon is reached, and the loopback port probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velto {

// ZADORUZA_FABRIC_PORT (untrimmed decimal, at least 1024), else 8787. Read at every call.
uint16_t fabric_port();

// "http://127.0.0.1:" + fabric_port(), no trailing slash.
std::string fabric_base_url();

// True when a TCP connection to 127.0.0.1:<port> is established within the limit; the
// connection is closed at once and nothing is sent.
bool probe_local_port(uint16_t port, std::chrono::milliseconds limit = std::chrono::milliseconds(250));

}  // namespace velto
