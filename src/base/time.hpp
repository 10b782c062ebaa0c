// Clocks and RFC 3339 time stamps (UTC, "+00:00", 0/3/6/9 fraction digits).
#pragma once

#include <cstdint>
#include <string>

namespace velto {

// Formats seconds and nanoseconds since the epoch.
std::string format_rfc3339(int64_t seconds, uint32_t nanos);

std::string now_rfc3339();

// Milliseconds since the epoch; 0 when the clock reads earlier than the epoch.
uint64_t now_unix_ms();

}  // namespace velto
