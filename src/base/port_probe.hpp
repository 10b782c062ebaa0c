// Whether something listens on a loopback TCP port: a connect with a time-out, closed at
// once, nothing sent.
#pragma once

#include <chrono>
#include <cstdint>

namespace velto {

bool loopback_port_answers(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace velto
