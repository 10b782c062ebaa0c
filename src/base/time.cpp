/*
 * Reads the system's real-time clock and renders it either as an RFC 3339 stamp or as a
 * millisecond count. `now_rfc3339` passes the clock's two parts to `format_rfc3339`, which breaks
 * them down in UTC, so the offset suffix is constant.
 */
#include "base/time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace velto {

std::string format_rfc3339(int64_t seconds, uint32_t nanos) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[64];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(base);
  char fraction[16] = "";
  // Picks the shortest of the widths that loses nothing: 5000000 gives ".005", 120000 gives
  // ".000120", 1500 gives ".000001500".
  if (nanos == 0) {
  } else if (nanos % 1000000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03u", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06u", nanos / 1000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09u", nanos);
  }
  out += fraction;
  out += "+00:00";
  return out;
}

std::string now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return format_rfc3339(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

uint64_t now_unix_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A negative count would wrap to a huge value in the unsigned cast below.
  if (ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace velto
